#include "app/mainform.h"

#include "app/look.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

TForm1* Form1 = nullptr;
double SourceSize = 0;
QString TargetDir;
TThreadKlei* ThreadKlei = nullptr;
TThreadRezak* ThreadRezak = nullptr;

namespace {

// The outer frame as the window was designed, placed as nearly as the platform allows.
constexpr QRect DesignedFrame(359, 119, 247, 348);

TLabel* Label(const QString& caption, QWidget* parent, bool bold, bool autoSize = false)
{
    auto* label = new TLabel(caption, parent, autoSize);
    if (bold)
        label->setFont(FormFont(FormFontPixels, true));
    return label;
}

// A field is named, for screen readers, by the label beside it, and the label is tied to it.
void NameByLabel(QWidget* field, QLabel* label)
{
    QString name = label->text();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    field->setAccessibleName(name);
    label->setBuddy(field);
}

} // namespace

TForm1::TForm1()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral(".:Vrel:. Тармина"));
    setFont(FormFont(FormFontPixels));
    PaintFormColour(this);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Form1Client"));
    setCentralWidget(client);

    BuildMenu();
    BuildJoinPanel(client);
    BuildJobControls(client);
    BuildSplitPanel(client);
    NameFieldsAndOrderTabs();
    BindHandlers();

    setAcceptDrops(true);
    setGeometry(DesignedFrame);
    Application().Guard([this] { FormCreate(this); });
}

// The open dialog and the menu bar with its two commands.
void TForm1::BuildMenu()
{
    OpenDialog1 = new TOpenDialog(this);
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // The commands open no menu, so the style would never mark one: the one under the mouse or
    // reached by keyboard is shown in the theme's highlight. A style sheet sets all of the bar's
    // colours, so it gives the rest the form's own, and the commands room beside their text, as
    // the styles give it without a sheet.
    MainMenu1->setStyleSheet(QStringLiteral("QMenuBar { background: %1; color: %2; }"
                                            "QMenuBar::item { background: transparent; padding: 2px 6px; }"
                                            "QMenuBar::item:selected { background: palette(highlight); "
                                            "color: palette(highlighted-text); }")
                                 .arg(FormColour.name(), FormTextColour.name()));
    N1 = MainMenu1->addAction(QStringLiteral("Собрать файл"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = MainMenu1->addAction(QStringLiteral("Разрезать файл"));
    N2->setObjectName(QStringLiteral("N2"));
}

// The join panel: the inputs' list and the output's name.
void TForm1::BuildJoinPanel(QWidget* client)
{
    GroupBox1 = Place(new QGroupBox(QStringLiteral("Собрать файл"), client), "GroupBox1", 8, 8, 225, 209);
    Label1 = Place(Label(QStringLiteral("Входные файлы:"), GroupBox1, true), "Label1", 56, 24, 121, 16);
    Memo1 = Place(new QPlainTextEdit(GroupBox1), "Memo1", 8, 40, 209, 105);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The list shows what will be joined; the job takes the chosen files, so nothing typed here
    // could count. It is still read, selected and copied from the keyboard.
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The list takes no tabs: Tab and Shift+Tab move on, as from any other field.
    Memo1->setTabChangesFocus(true);
    Label2 = Place(Label(QStringLiteral("Имя нового файла:"), GroupBox1, true), "Label2", 48, 160, 142, 16);
    Edit1 = Place(new QLineEdit(GroupBox1), "Edit1", 8, 176, 209, 24);
    Edit1->setEnabled(false);
}

// "Выполнить", the bar and its percent, and the save dialog.
void TForm1::BuildJobControls(QWidget* client)
{
    Button1 = Place(new TButton(QStringLiteral("Выполнить"), client), "Button1", 72, 224, 91, 25);
    Button1->setEnabled(false);
    ProgressBar1 = Place(new QProgressBar(client), "ProgressBar1", 8, 272, 225, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Label3 = Place(Label(QStringLiteral("0%"), client, false), "Label3", 8, 256, 225, 16);
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SaveDialog1 = new TSaveDialog(this);
}

// The split panel: the source's name and size, the part size and its unit.
void TForm1::BuildSplitPanel(QWidget* client)
{
    GroupBox2 = Place(new QGroupBox(QStringLiteral("Разрезать файл"), client), "GroupBox2", 8, 8, 225, 209);
    Label4 = Place(Label(QStringLiteral("Имя файла:"), GroupBox2, true), "Label4", 56, 24, 86, 16);
    Label5 = Place(Label(QStringLiteral("Размер частей:"), GroupBox2, true), "Label5", 48, 120, 117, 16);
    Edit2 = Place(new QLineEdit(QStringLiteral("1"), GroupBox2), "Edit2", 8, 160, 89, 24);
    Edit3 = Place(new QLineEdit(GroupBox2), "Edit3", 8, 40, 209, 24);
    Edit3->setEnabled(false);
    RadioButton1 = Place(new TRadioButton(QStringLiteral("байт"), GroupBox2), "RadioButton1", 104, 148, 57, 17);
    RadioButton1->setChecked(true);
    RadioButton2 = Place(new TRadioButton(QStringLiteral("Кбайт"), GroupBox2), "RadioButton2", 104, 164, 57, 17);
    RadioButton3 = Place(new TRadioButton(QStringLiteral("Мбайт"), GroupBox2), "RadioButton3", 104, 180, 65, 17);
    Label6 = Place(Label(QStringLiteral("Размер файла:"), GroupBox2, false), "Label6", 8, 72, 99, 16);
    Label7 = Place(Label(QStringLiteral("0"), GroupBox2, false, true), "Label7", 112, 72, 7, 16);
}

// What screen readers call the fields, the disabled names kept readable, and the tab order.
void TForm1::NameFieldsAndOrderTabs()
{
    KeepDisabledTextReadable(Edit1);
    KeepDisabledTextReadable(Edit3);

    NameByLabel(Memo1, Label1);
    NameByLabel(Edit1, Label2);
    NameByLabel(Edit3, Label4);
    NameByLabel(Edit2, Label5);
    ProgressBar1->setAccessibleName(QStringLiteral("Ход работы"));

    setTabOrder(GroupBox1, Button1);
    setTabOrder(Button1, ProgressBar1);
    setTabOrder(ProgressBar1, GroupBox2);
    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton3);
}

void TForm1::BindHandlers()
{
    BindEvent(N1, &QAction::triggered, this, &TForm1::N1Click);
    BindEvent(N2, &QAction::triggered, this, &TForm1::N2Click);
    BindEvent(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    // Enter in the part size does what the panel is for, as a dialog's default button would.
    connect(Edit2, &QLineEdit::returnPressed, this, [this] {
        if (Button1->isEnabled())
            Button1->click();
    });
    for (QRadioButton* unit : {RadioButton1, RadioButton2, RadioButton3})
        BindEvent(unit, &QRadioButton::clicked, this, &TForm1::RadioButton1Click);
}

TForm1::~TForm1()
{
    delete OpenDialog1;
    delete SaveDialog1;
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The designed size is the outer frame: take the platform's frame off once it is known.
    if (!placed_) {
        placed_ = true;
        const QRect frame = frameGeometry();
        const QSize extra = frame.size() - geometry().size();
        resize(DesignedFrame.size() - extra);
        // At the designed place where the window fits; on a small or scaled screen, moved onto it.
        const QRect available = screen() ? screen()->availableGeometry() : DesignedFrame;
        move(FittedPosition(DesignedFrame, available));
    }
}

void TForm1::FormCreate(QObject*)
{
    GroupBox1->hide();
    GroupBox2->hide();
}

QString PercentText(int percent)
{
    return QString::number(percent) + QStringLiteral(" %");
}

void ProgressReset()
{
    Form1->ProgressBar1->setValue(0);
    Form1->Label3->SetCaption(PercentText(Form1->ProgressBar1->value()));
}

void EnableJobControls()
{
    Form1->Button1->setEnabled(true);
    Form1->N1->setEnabled(true);
    Form1->N2->setEnabled(true);
}
