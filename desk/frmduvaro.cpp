#include "desk/frmduvaro.h"

#include "desk/dialogs.h"
#include "desk/formdesign.h"
#include "desk/listexport.h"
#include "desk/listpreview.h"
#include "desk/listprinting.h"
#include "desk/rememberedchoices.h"
#include "desk/safetynet.h"
#include "desk/storequestions.h"
#include "desk/storewait.h"
#include "desk/takeoverdialogs.h"
#include "desk/tillrolldesk.h"

#include "antenna/poller.h"
#include "codes/control.h"
#include "codes/fieldtext.h"
#include "print/controllist.h"
#include "takeover/takeover.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSqlQueryModel>
#include <QTimer>

using namespace formdesign;

namespace {

const QString Blank = QStringLiteral(" ");

const QString EmptyDateList = QStringLiteral("Leeg");

} // namespace

FrmDuvaro::FrmDuvaro(DeskPlatform platform, QWidget *parent)
    : QWidget(parent), m_platform(std::move(platform)), m_store(m_platform.Clock)
{
    buildControls();
    setTabOrder();
    connectHandlers();
    Form_Load();
}

FrmDuvaro::~FrmDuvaro()
{
    m_safetyNet.reset(); // its work ends before the store it reads goes
    // The model's query belongs to the store's connection, which goes first.
    Data1->clear();
}

void FrmDuvaro::buildControls()
{
    setObjectName(QStringLiteral("FrmDuvaro"));
    setWindowTitle(QStringLiteral("Tessaro"));
    setFixedSize(tw(7950), tw(4275));
    setFont(fontOf("Arial", 14.25));
    const QFont systemFont = fontOf("MS Sans Serif", 8.25);

    auto make = [this](auto *widget, const char *name, QRect geometry) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(geometry);
        return widget;
    };

    m_portFrame = make(new QGroupBox(this), "Frame1", twipRect(120, 240, 1215, 1815));
    m_portFrame->setFont(systemFont);
    const std::array portTops = {200, 600, 1000, 1440};
    for (int i = 0; i < 4; ++i) {
        Option1[i] = new QRadioButton(QStringLiteral("COM %1").arg(i + 1), m_portFrame);
        Option1[i]->setObjectName(QStringLiteral("Option1(%1)").arg(i));
        Option1[i]->setGeometry(twipRect(120, portTops[i], 1000, 255));
        Option1[i]->setFont(systemFont);
    }
    Option1[0]->setChecked(true);

    Check1 = make(new QCheckBox(QStringLiteral("Club - ID"), this), "Check1", twipRect(1600, 240, 1575, 375));

    Label1 = make(new QLabel(this), "Label1", twipRect(3240, 240, 3015, 495));
    Label1->setAlignment(Qt::AlignCenter);
    setTextColour(Label1, QColor(255, 0, 0));
    // Filled with the form's own colour it looks see-through, and a new ring repaints the label alone,
    // not the form under it.
    Label1->setAutoFillBackground(true);

    label2 = make(new QLabel(QStringLiteral("Club ID : "), this), "label2", twipRect(1800, 720, 1455, 495));
    label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Text1 = make(new QLineEdit(this), "Text1", twipRect(3240, 660, 3135, 495));

    const std::array captionTops = {1200, 1680};
    for (int i = 0; i < 2; ++i) {
        Label3[i] = new QLabel(QStringLiteral("Datum / Tijd : "), this);
        Label3[i]->setObjectName(QStringLiteral("Label3(%1)").arg(i));
        Label3[i]->setGeometry(twipRect(1440, captionTops[i], 1815, 375));
        Label3[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    Label4 = make(new QLabel(this), "Label4", twipRect(3240, 1200, 3015, 375));
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Data1 = new QSqlQueryModel(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    DBCombo1 = make(new QComboBox(this), "DBCombo1", twipRect(3240, 1560, 3135, 465));
    DBCombo1->setEditable(true);
    DBCombo1->setInsertPolicy(QComboBox::NoInsert); // the list comes from the database alone
    DBCombo1->setModel(Data1);
    DBCombo1->setModelColumn(0);
    DBCombo1->setEditText(EmptyDateList);

    // One option per code form, a row of 360 twips each; the frame grows with the rows, the count below it.
    const int formatRows = int(CodeForms.size()), formatFrameBottom = 360 + 615 + 360 * formatRows;
    m_formatFrame = make(new QGroupBox(this), "Frame2", twipRect(6600, 360, 1215, formatFrameBottom - 360));
    for (int i = 0; i < formatRows; ++i) {
        Option2[i] = new QRadioButton(QString::fromLatin1(CodeForms[size_t(i)].name), m_formatFrame);
        Option2[i]->setObjectName(QStringLiteral("Option2(%1)").arg(i));
        Option2[i]->setGeometry(twipRect(120, 360 + 360 * i, 1000, 330));
        Option2[i]->setFont(fontOf("Arial", 9.75));
    }
    Option2[0]->setChecked(true);

    Label7 = make(new QLabel(this), "Label7", twipRect(6600, formatFrameBottom + 225, 1095, 375));
    Label7->setAlignment(Qt::AlignCenter);
    Label7->setAutoFillBackground(true);
    setTextColour(Label7, QColor(0, 0, 192));

    Command1 =
        make(new QPushButton(QStringLiteral("Starten"), this), "Command1", twipRect(120, 2160, 1200, 600));
    Command2 =
        make(new QPushButton(QStringLiteral("Stoppen"), this), "Command2", twipRect(1320, 2160, 1300, 600));
    Command3 =
        make(new QPushButton(QStringLiteral("Afprinten"), this), "Command3", twipRect(2640, 2160, 1300, 600));
    Command5 =
        make(new QPushButton(QStringLiteral("Wissen"), this), "Command5", twipRect(3960, 2160, 1200, 600));
    Command4 =
        make(new QPushButton(QStringLiteral("Einde"), this), "Command4", twipRect(5160, 2160, 1200, 600));
    Command6 =
        make(new QPushButton(QStringLiteral("Bekijken"), this), "Command6", twipRect(2640, 2760, 1300, 600));
    Command7 = make(new QPushButton(QStringLiteral("Exporteren"), this), "Command7",
                    twipRect(3960, 2760, 1620, 600));
    for (QPushButton *button : {Command1, Command2, Command3, Command4, Command5, Command6, Command7}) {
        button->setAutoDefault(false);
        button->installEventFilter(this); // Enter presses the focused button, as on Windows
    }

    const std::array credits = {
        "Tessaro: ringcontrole met de chipantenne",
        "Vrij te gebruiken door elke duivenvereniging",
        "Elke gelezen ring wordt meteen bewaard",
    };
    for (int i = 0; i < 3; ++i) {
        Label5[i] = new QLabel(QString::fromUtf8(credits[i]), this);
        Label5[i]->setObjectName(QStringLiteral("Label5(%1)").arg(i));
        Label5[i]->setGeometry(twipRect(120, 3480 + 240 * i, 6255, 255));
        Label5[i]->setFont(fontOf("Arial", 9));
        Label5[i]->setAlignment(Qt::AlignCenter);
        setTextColour(Label5[i], i == 0 ? QColor(0, 0, 255) : QColor(0, 128, 0));
    }

    clipOverlappedLabels(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30);
    Timer1->setTimerType(Qt::PreciseTimer);
}

bool FrmDuvaro::eventFilter(QObject *watched, QEvent *event)
{
    // Qt presses a focused button with Space only; Windows users press Enter as well.
    auto *button = qobject_cast<QPushButton *>(watched);
    if (button && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat() && button->isEnabled())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FrmDuvaro::setTabOrder()
{
    QList<QWidget *> order{Command1, Option1[0], Option1[1], Option1[2], Option1[3], Command2, Text1,
                           DBCombo1, Check1,     Command3,   Command6,   Command7,   Command4, Command5};
    // The format options last, in the order of the code forms.
    for (QRadioButton *option : Option2)
        order << option;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void FrmDuvaro::connectHandlers()
{
    connect(Command1, &QPushButton::clicked, this, &FrmDuvaro::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmDuvaro::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &FrmDuvaro::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &FrmDuvaro::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &FrmDuvaro::Command5_Click);
    connect(Command7, &QPushButton::clicked, this, &FrmDuvaro::Command7_Click);
    connect(Command6, &QPushButton::clicked, this, &FrmDuvaro::Command6_Click);
    for (int i = 0; i < 4; ++i) {
        connect(Option1[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && m_choices)
                m_choices->SetPort(i + 1);
        });
    }
    connect(Text1, &QLineEdit::textChanged, this, [this](const QString &club) {
        if (m_choices)
            m_choices->SetClub(club);
    });
    connect(Timer1, &QTimer::timeout, this, &FrmDuvaro::Timer1_Timer);
}

void FrmDuvaro::Form_Load()
{
    Label1->setText(QString());
    Label7->setText(QString());
    ShowClock();
    Text1->setText(QString());
    m_choices = std::make_unique<RememberedChoices>(m_platform.Settings ? m_platform.Settings() : nullptr);
    Option1[m_choices->Port() - 1]->setChecked(true);
    Text1->setText(m_choices->Club());
    // A take-over that a kill or a power cut interrupted is finished or undone before anything opens the
    // file.
    FinishInterruptedTakeOver(m_platform.ProgramDir);
    if (const int jetVersion = AccessVersionToTakeOver(m_platform.ProgramDir);
        jetVersion && !OfferTakeOver(m_platform, jetVersion))
        throw TakeOverDeclined();
    m_store.UseTillRoll(m_platform.TillRollDir);
    m_store.OnSaveStep(m_platform.SaveStep);
    storewait::Watch(this, Label5[2], m_store, [this] { ShowClock(); });
    m_store.OpenControlDatabase(m_platform.ProgramDir, ControlStore::WholeCheckAt::LaterWhenLarge);
    m_safetyNet = std::make_unique<SafetyNet>(this, m_platform.ProgramDir, m_platform.WholeCheckBegins);
    for (const QString &notice : m_store.Notices()) {
        QMessageBox told(QMessageBox::Information, QStringLiteral("Tessaro"), notice, QMessageBox::Ok);
        told.setObjectName(QStringLiteral("OpslagMelding"));
        KeepPathsWhole(told);
        told.exec();
    }
    const QString first = m_store.RefreshDateList(*Data1);
    DBCombo1->setEditText(first.isEmpty() ? EmptyDateList : first);
    Command2->setEnabled(false);
    m_com.ComPort = static_cast<uint8_t>(SelectedPort());
    m_com.CreateCodeBuffer();
    if (!m_store.CheckedWhole()) {
        // Begun once the window is shown, so that reading the file does not hold up its first paint.
        // Starten can be used meanwhile; Wissen waits for it.
        Command5->setEnabled(false);
    } else {
        tillrolldesk::Reconcile(this, Label5[2], m_store, tillrolldesk::When::Start);
        copyIfChanged();
    }
}

void FrmDuvaro::copyIfChanged()
{
    m_safetyNet->CopyIfChanged(m_store.FilePath(), m_platform.Clock(), [this](const CopyNotice &notice) {
        // Said without waiting for an answer: a registration goes on meanwhile.
        auto *told = new QMessageBox(notice.failed ? QMessageBox::Warning : QMessageBox::Information,
                                     QStringLiteral("Tessaro"), notice.text, QMessageBox::Ok, this);
        KeepPathsWhole(*told);
        told->setObjectName(notice.failed ? QStringLiteral("ReservekopieMislukt")
                                          : QStringLiteral("KlokAchter"));
        told->setDetailedText(notice.details);
        told->setAttribute(Qt::WA_DeleteOnClose);
        told->setWindowModality(Qt::NonModal);
        ShowBeside(told, this);
    });
}

void FrmDuvaro::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        Command1->setFocus(Qt::OtherFocusReason);
        if (!m_store.CheckedWhole())
            QTimer::singleShot(0, this, &FrmDuvaro::startWholeCheck);
    }
}

int FrmDuvaro::SelectedPort() const
{
    for (int i = 0; i < 4; ++i) {
        if (Option1[i]->isChecked())
            return i + 1;
    }
    return 0;
}

void FrmDuvaro::ShowClock()
{
    Label4->setText(m_platform.Clock().toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")));
}

void FrmDuvaro::SetIdleState()
{
    for (QPushButton *button : {Command1, Command3, Command4, Command5, Command6, Command7})
        button->setEnabled(true);
    Command5->setEnabled(m_store.CheckedWhole());
    Command2->setEnabled(false);
    for (QRadioButton *option : Option1)
        option->setEnabled(true);
    Text1->setEnabled(true);
    DBCombo1->setEnabled(true);
}

void FrmDuvaro::SetReadingState()
{
    for (QPushButton *button : {Command1, Command3, Command4, Command5, Command6, Command7})
        button->setEnabled(false);
    Command2->setEnabled(true);
    for (QRadioButton *option : Option1)
        option->setEnabled(false);
    Text1->setEnabled(false);
    DBCombo1->setEnabled(false);
    if (m_com.ComPort >= 1 && m_com.ComPort <= 4)
        Option1[m_com.ComPort - 1]->setChecked(true);
}

// ---- registration

void FrmDuvaro::Command1_Click()
{
    guarded([this] {
        // Before any ring is stored under a date the clock got wrong.
        if (!ClockAgreesWithStore(this, m_platform.Clock(), NewestControlTime(m_store, currentDateGroups())))
            return;
        m_com.ComPort = static_cast<uint8_t>(SelectedPort());
        SetReadingState();
        Timer1->start();
        const QString club = FieldText(Text1->text(), Blank);
        ClubSet clubSet = m_store.OpenClubControls(club);
        Label7->setText(QString::number(m_store.CountControls(clubSet)));
        m_stopRequested = false;
        m_loopRunning = true;
        const auto loopEnded = qScopeGuard([this] { m_loopRunning = false; });
        QString previous;
        while (!m_stopRequested) {
            const QString code = ReadRingCode(m_com, *this);
            // A repeat is the ring still held over the antenna: its red code stays, without a beep.
            if (code.isEmpty() || code == previous) {
            } else if (!IsRingCode(code)) {
                qWarning("Tessaro: no ring code in the queue's frame: %s",
                         qPrintable(code.toLatin1().toHex(' ')));
            } else {
                previous = code;
                Label1->setText(QString());
                // The beep and the red code tell the operator the ring is registered, so they come
                // only once the control is on disk.
                m_store.SaveControl(clubSet, ControlOf(code, club));
                Label1->setText(code);
                m_platform.Beep();
                clubSet = m_store.OpenClubControls(club);
                Label7->setText(QString::number(m_store.CountControls(clubSet)));
                RefreshDateList();
            }
            ShowClock();
            QCoreApplication::processEvents();
        }
        clubSet.Close();
        SetIdleState();
    });
}

void FrmDuvaro::Command2_Click()
{
    Timer1->stop();
    DropCallInFlight(m_com);
    m_stopRequested = true;
    Label1->setText(QString());
    // Starten again only once the loop this stops has returned (it then sets the idle state): a loop
    // started inside its last yield would leave it to go on in the middle of a frame.
    if (m_loopRunning)
        Command2->setEnabled(false);
    else
        SetIdleState();
    if (!accountForSession(false))
        return;
    // A Stoppen without a ring since the last copy adds none, so the ten kept stay ten different ones.
    copyIfChanged();
    // The pages of the whole file are looked at beside the window: the read-back above costs what the
    // session holds, this what the file holds.
    startWholeCheck();
}

void FrmDuvaro::Timer1_Timer()
{
    // The driver's call runs beside the window: the tick returns at once, and the reply queues its frame
    // when it arrives.
    guarded([this] {
        // A failure told in the middle of a save would wait for the box beside a half-done commit.
        StartTick(m_com, *m_platform.Driver, [this](std::exception_ptr failure) {
            storewait::WhenFree(this, m_store,
                                [this, failure] { guarded([&] { std::rethrow_exception(failure); }); });
        });
    });
}

void FrmDuvaro::RefreshDateList()
{
    // Reading the groups again costs more than the rest of a ring, and their set changes only on a
    // day's first control, when a group loses its last, or through an erase or another program.
    if (m_store.DateGroupsChanged())
        m_store.LoadDateGroups(*Data1);
    const QString greatest = ControlStore::FirstDateGroup(*Data1);
    if (DBCombo1->currentText() != greatest)
        DBCombo1->setEditText(greatest);
}

// The date groups as the file holds them now; the selector keeps the text it shows.
const QSqlQueryModel &FrmDuvaro::currentDateGroups()
{
    if (m_store.DateGroupsChanged()) {
        const QString shown = DBCombo1->currentText();
        m_store.LoadDateGroups(*Data1);
        DBCombo1->setEditText(shown);
    }
    return *Data1;
}

void FrmDuvaro::Yield()
{
    QCoreApplication::processEvents();
    actOnWholeCheck(); // between two rings
}

void FrmDuvaro::WaitForCell()
{
    // Only an event can bring a cell or a stop; without the timer, nothing may block.
    if (Timer1->isActive() && m_platform.WaitForEvent)
        m_platform.WaitForEvent();
    else
        QCoreApplication::processEvents();
    actOnWholeCheck();
}

void FrmDuvaro::ClearRingDisplay()
{
    // The display changes once the frame's code is known (Command1_Click): a ring still held over the
    // antenna keeps its code shown, another replaces it.
}

// ---- printing, erasing, the end

void FrmDuvaro::Command3_Click()
{
    guarded([this] {
        const ControlListInput input = listChoice();
        ControlListReading reading(m_store, input);
        if (!SaidEmpty(this, input, reading.RowCount() == 0))
            PrintChosenList(this, m_platform, input, FromReading(reading));
    });
}

void FrmDuvaro::Command6_Click()
{
    guarded([this] {
        const ControlListInput input = listChoice();
        const ControlListContent list = ReadControlList(m_store, input);
        if (!SaidEmpty(this, input, list.rows.isEmpty()) && ShowListPreview(this, m_platform, list))
            PrintChosenList(this, m_platform, input, FromContent(list));
    });
}

// The list the volunteer has chosen: its date group, its club if ticked, and the code form.
ControlListInput FrmDuvaro::listChoice() const
{
    ControlListInput input;
    input.dateGroup = DBCombo1->currentText();
    input.clubOnly = Check1->isChecked();
    input.clubText = Text1->text();
    for (size_t i = 0; i < Option2.size(); ++i) {
        if (Option2[i]->isChecked())
            input.format = CodeFormat(i);
    }
    return input;
}

void FrmDuvaro::Command7_Click()
{
    guarded([this] { ExportControlList(this, m_platform, m_store, listChoice()); });
}

void FrmDuvaro::Command5_Click()
{
    guarded([this] {
        if (!AskYesNo(this, "WissenVraag", QStringLiteral("Wissen"),
                      EraseQuestion(CountAllControls(m_store, currentDateGroups()))))
            return;
        m_store.EraseAllControls();
        DBCombo1->setEditText(EmptyDateList);
    });
}

void FrmDuvaro::Command4_Click()
{
    close();
}

void FrmDuvaro::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Einde reads the session back and does not wait for a check of the whole file.
    m_closing = true;
    m_safetyNet->StopCheck();
    m_wholeFound.reset();
    if (accountForSession(true))
        m_platform.EndProgram(0);
}

// Every ring beeped in this session must be in the file. With the desk's till roll, what the file lacks is
// asked about and put back or rescued; without it, the session goes into a rescue and the program ends
// with a message that says where.
bool FrmDuvaro::accountForSession(bool atEinde)
{
    guarded([&] {
        if (!m_store.HasTillRoll())
            m_store.AccountForSession(accounting::Reading::ReadBack);
        else
            tillrolldesk::Reconcile(this, Label5[2], m_store,
                                    atEinde ? tillrolldesk::When::Einde : tillrolldesk::When::Stoppen);
    });
    return !m_failed;
}

// ---- failures

void FrmDuvaro::fail(const QString &text, const QString &details)
{
    // Ticks must not run on (and fail again) while the message is shown.
    Timer1->stop();
    m_stopRequested = true;
    if (m_failed)
        return;
    m_failed = true;
    m_platform.ShowFailure(text, details);
    m_platform.EndProgram(1);
}
