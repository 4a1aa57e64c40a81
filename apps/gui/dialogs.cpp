/*
 * Static Qt pickers and message boxes, each blocking its caller until the user answers.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kv::gui {

QString TQtDialogs::PickFolder(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getExistingDirectory(parent, QString(), startFolder, QFileDialog::ShowDirsOnly);
}

QString TQtDialogs::PickMap(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileName(parent, QString(), startFolder, MapFileFilter);
}

void TQtDialogs::Message(QWidget* parent, const QString& text) {
  // Without a parent the title is left empty.
  QMessageBox::information(parent, parent ? parent->windowTitle() : QString(), text, QMessageBox::Ok);
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Enter answers No, so Yes takes a deliberate choice.
  box.setDefaultButton(QMessageBox::No);
  // Set by hand, so the label is Italian even when Qt's translation is not loaded.
  box.button(QMessageBox::Yes)->setText("Sì");
  box.button(QMessageBox::No)->setText("No");
  return box.exec() == QMessageBox::Yes;
}

}  // namespace kv::gui
