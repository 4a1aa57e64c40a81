// The pickers and boxes of the converter window, behind an interface that
// tests replace.
#pragma once

#include <QString>

class QWidget;

namespace kv::gui {

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A folder, or an empty text when the user cancels.
  virtual QString PickFolder(QWidget* parent, const QString& startFolder) = 0;
  // A legacy map, or an empty text when the user cancels.
  virtual QString PickMap(QWidget* parent, const QString& startFolder) = 0;
  // A plain message box with an OK button.
  virtual void Message(QWidget* parent, const QString& text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};

// The system's pickers and Qt's message boxes.
class TQtDialogs : public TDialogs {
 public:
  QString PickFolder(QWidget* parent, const QString& startFolder) override;
  QString PickMap(QWidget* parent, const QString& startFolder) override;
  void Message(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& text) override;
};

// The file type the map picker offers.
inline constexpr const char* MapFileFilter = "Korvelo Classic (.kv) (*.kv)";

}  // namespace kv::gui
