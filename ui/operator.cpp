#include "ui/operator.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "ui/dialog.h"

namespace glyphon {
namespace {

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request,
                                         bool save) {
    QFileDialog dialog(owner, save ? QStringLiteral("Save As") : QStringLiteral("Open"),
                       QString::fromStdString(request.initialFolder),
                       QString::fromStdString(QtFileFilter(request.filter)));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                  : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (save && !request.confirmOverwrite) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

class QtOperator final : public Operator {
  public:
    MessageAnswer MessageBox(QWidget* owner, const std::string& text, MessageIcon icon,
                             MessageButtons buttons) override {
        QMessageBox box(QtIcon(icon), QString::fromUtf8(kMessageCaption),
                        QString::fromStdString(text), QMessageBox::NoButton, owner);
        box.setTextFormat(Qt::PlainText);
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        if (buttons == MessageButtons::OkCancel) {
            box.addButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
        } else {
            box.setEscapeButton(ok);
        }
        box.setDefaultButton(ok);
        box.exec();
        return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }

    std::optional<std::string> OpenFile(QWidget* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, false);
    }

    std::optional<std::string> SaveFile(QWidget* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, true);
    }

    int RunModal(Dialog& dialog) override {
        dialog.Create();
        if (dialog.IsEnded()) {
            return dialog.Result();
        }
        return dialog.exec();
    }
};

}  // namespace

Operator& SystemOperator() {
    static QtOperator instance;
    return instance;
}

std::string QtFileFilter(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        if (description.isEmpty()) {
            break;
        }
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses of the description.
        filters << (description.contains(QLatin1Char('('))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;")).toStdString();
}

}  // namespace glyphon
