#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace kv::gui {

QString TQtDialogs::PickFolder(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getExistingDirectory(parent, QString(), startFolder, QFileDialog::ShowDirsOnly);
}

QString TQtDialogs::PickMap(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileName(parent, QString(), startFolder, MapFileFilter);
}

void TQtDialogs::Message(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, parent ? parent->windowTitle() : QString(), text, QMessageBox::Ok);
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, parent ? parent->windowTitle() : QString(), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace kv::gui
