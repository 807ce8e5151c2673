/*
 * Shows message boxes, file dialogs and modal dialogs with Qt widgets, behind the Operator
 * interface. SystemOperator hands out one shared QtOperator. Its two file calls meet in
 * RunFileDialog, which has the request's filter converted by QtFileFilter, and its message call
 * runs a box prepared by MakeMessageBox. Each of these calls blocks in a modal loop until the
 * operator has answered.
 */
#include "ui/operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <memory>

#include "ui/dialog.h"

namespace glyphon {
namespace {

QMessageBox::Icon QtIcon(MessageIcon icon) {
    // There is no default case, so a compiler can warn when an enumerator is added without an
    // icon.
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
    // Saving has to accept a name that does not exist yet, so mustExist counts only when opening.
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile
                                                  : QFileDialog::ExistingFile);
    // Qt appends this to a chosen name that has no suffix.
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    // Qt asks before overwriting by default; the option turns that off, so it is set when no
    // confirmation is wanted.
    if (save && !request.confirmOverwrite) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

// A message box that, once shown, is at least as wide as its caption needs in a title bar.
// Qt fixes the box's size as it shows it, so the width is raised after that, keeping the box
// centred where Qt put it.
class CaptionWideMessageBox final : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        const int least = MessageBoxMinimumWidth(windowTitle());
        if (width() < least) {
            // Half of the growth goes to the left to keep the centre: from 240 to 300 pixels, the
            // box moves left by 30.
            const int grow = least - width();
            setFixedSize(least, height());
            move(x() - grow / 2, y());
        }
    }
};

class QtOperator final : public Operator {
  public:
    MessageAnswer MessageBox(QWidget* owner, const std::string& text, MessageIcon icon,
                             MessageButtons buttons, const std::string& details) override {
        const std::unique_ptr<QMessageBox> box =
            MakeMessageBox(owner, text, icon, buttons, details);
        box->exec();
        // Escape and the close box count as the escape button set in MakeMessageBox, so they
        // answer Cancel in an OkCancel box and Ok in a box with Ok alone.
        return box->clickedButton() == box->button(QMessageBox::Ok) ? MessageAnswer::Ok
                                                                    : MessageAnswer::Cancel;
    }

    std::optional<std::string> OpenFile(QWidget* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, false);
    }

    std::optional<std::string> SaveFile(QWidget* owner, const FileDialogRequest& request) override {
        return RunFileDialog(owner, request, true);
    }

    int RunModal(Dialog& dialog) override {
        dialog.Create();
        // OnInitDialog runs inside Create and may already end the dialog; its result is then
        // returned without entering the modal loop.
        if (dialog.IsEnded()) {
            return dialog.Result();
        }
        return dialog.exec();
    }
};

}  // namespace

Qt::WindowFlags MessageBoxWindowFlags() {
    // CustomizeWindowHint drops the default title bar hints, leaving just those listed: no
    // minimize or maximize button is asked for.
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

int MessageBoxMinimumWidth(const QString& caption) {
    // Title bars write the caption in a bold face, beside the window icon and the window's
    // buttons; room for four such squares keeps the caption whole on a bar that shows all.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const int square = metrics.height() + 8;
    // A caption 60 pixels wide in a face 16 pixels high has squares of 24 and needs 60 + 96 + 16 =
    // 172 pixels.
    return metrics.horizontalAdvance(caption) + 4 * square + 16;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text,
                                            MessageIcon icon, MessageButtons buttons,
                                            const std::string& details) {
    auto box = std::make_unique<CaptionWideMessageBox>(
        QtIcon(icon), QString::fromUtf8(kMessageCaption), QString::fromStdString(text),
        QMessageBox::NoButton, owner);
    box->setWindowFlags(MessageBoxWindowFlags());
    // Without this Qt guesses the format, and a text with markup-like characters could be shown as
    // rich text instead of literally.
    box->setTextFormat(Qt::PlainText);
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    if (buttons == MessageButtons::OkCancel) {
        box->addButton(QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
    } else {
        box->setEscapeButton(ok);
    }
    box->setDefaultButton(ok);
    // A non-empty detailed text makes Qt add a button that unfolds it, so boxes without details
    // skip the call.
    if (!details.empty()) {
        box->setDetailedText(QString::fromStdString(details));
    }
    return box;
}

Operator& SystemOperator() {
    // Constructed on the first call and kept until the program exits; callers hold a reference and
    // must not delete it.
    static QtOperator instance;
    return instance;
}

std::string QtFileFilter(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Takes description and pattern in pairs and stops at the first blank description. "Images
    // (*.png)|*.png||" splits into four parts, the last two empty, and yields one filter.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        if (description.isEmpty()) {
            break;
        }
        // Qt separates patterns by spaces, so "Fonts|*.ttf;*.otf" becomes "Fonts (*.ttf *.otf)". A
        // description that already has a parenthesis is used as it is, and its pattern part is
        // dropped.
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
