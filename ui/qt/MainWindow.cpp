// SPDX-License-Identifier: MIT
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScrollBar>

namespace corvale {

namespace {

QRect ToQRect(const ControlRect& rect) {
    return {rect.left, rect.top, rect.width, rect.height};
}

// The client area the window's outer size leaves inside a classic frame: the
// progress bar, aligned to the bottom, fills its width and ends at its foot.
constexpr int kClientWidth = kProgressbar1Rect.width;
constexpr int kClientHeight = kProgressbar1Rect.top + kProgressbar1Rect.height;

} // namespace

MainWindow::MainWindow(HidBackend& backend, QWidget* parent)
    : QWidget(parent), Button1(new QPushButton(kButton1Caption, this)),
      Memo1(new QPlainTextEdit(this)), Button3(new QPushButton(kButton3Caption, this)),
      ProgressBar1(new QProgressBar(this)), form_(*this, backend) {
    setObjectName("Form1");
    setWindowTitle(kFormCaption);
    QFont font(kFormFont);
    font.setPixelSize(-kFormFontHeight);
    setFont(font);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Button1->setObjectName("Button1");
    Button1->setGeometry(ToQRect(kButton1Rect));
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(ToQRect(kMemo1Rect));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Like the Windows edit control: Tab moves on rather than typing a tab.
    Memo1->setTabChangesFocus(true);
    Button3->setObjectName("Button3");
    Button3->setGeometry(ToQRect(kButton3Rect));
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(ToQRect(kProgressbar1Rect));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Button3);
    // Enter on a focused button clicks that button, as Space does (a
    // QPushButton outside a QDialog would ignore Enter).
    Button1->setAutoDefault(true);
    Button3->setAutoDefault(true);
    // The first control in tab order has the focus from the start.
    Button1->setFocus(Qt::OtherFocusReason);

    move(kFormRect.left, kFormRect.top);
    resize(kClientWidth, kClientHeight);

    connect(Button1, &QPushButton::clicked, this, [this] { form_.Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { form_.Button3Click(); });

    openDialog = [this]() -> std::optional<QString> {
        const QString file = QFileDialog::getOpenFileName(this);
        return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
    };
    messageBox = [this](const QString& text, const QString& caption) {
        QMessageBox::information(this, caption, text);
    };
    messageDialog = [](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon,
                        QString::fromStdString(ApplicationTitle(
                            QCoreApplication::applicationFilePath().toStdString())),
                        text, QMessageBox::Ok);
        box.exec();
    };
}

bool MainWindow::ExecuteOpenDialog(std::string& fileName) {
    const std::optional<QString> chosen = openDialog();
    if (!chosen) {
        return false;
    }
    fileName = chosen->toLocal8Bit().toStdString();
    return true;
}

void MainWindow::ShowMessageBox(const std::string& text, const std::string& caption) {
    messageBox(QString::fromStdString(text), QString::fromStdString(caption));
}

void MainWindow::ShowMessage(const std::string& text) {
    messageDialog(QString::fromStdString(text));
}

void MainWindow::MemoAdd(const std::vector<std::string>& lines) {
    // The memo holds one empty line to begin with: every added line starts a
    // new one, so the first message stands on the second line.
    QString added;
    for (const std::string& line : lines) {
        added += '\n';
        added += QString::fromStdString(line);
    }
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(added);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void MainWindow::SetProgress(int position, int minimum, int maximum) {
    if (maximum <= minimum) {
        // An empty range makes a QProgressBar animate as if busy; the Windows
        // bar stands still and empty, and so does this one.
        ProgressBar1->setRange(minimum, minimum + 1);
        ProgressBar1->setValue(minimum);
        return;
    }
    ProgressBar1->setRange(minimum, maximum);
    ProgressBar1->setValue(position);
}

void MainWindow::Repaint() {
    // The command keeps the user-interface thread; painting may go on, input
    // waits until the command is over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ProgressBar1->setGeometry(0, height() - kProgressbar1Rect.height, width(),
                              kProgressbar1Rect.height);
}

} // namespace corvale
