#pragma once

#include "antenna/codequeue.h"
#include "antenna/modtestcom.h"
#include "desk/deskplatform.h"
#include "print/controllist.h"
#include "store/controlstore.h"
#include "store/integrity.h"

#include <QScopeGuard>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSqlQueryModel;
class RememberedChoices;
class SafetyNet;
class QTimer;

// The program's one window. Its handlers are a switchboard: the work lies in antenna/, codes/,
// store/ and print/. Constructing it runs the Load event, which throws when the database cannot be
// used.
class FrmDuvaro : public QWidget, private QueueHost
{
    Q_OBJECT

public:
    explicit FrmDuvaro(DeskPlatform platform, QWidget *parent = nullptr);
    ~FrmDuvaro() override;

    int SelectedPort() const;
    void ShowClock();
    void SetIdleState();
    void SetReadingState();

    ModTestCom &Com() { return m_com; }
    ControlStore &Store() { return m_store; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // start-up
    void buildControls();
    void setTabOrder();
    void connectHandlers();
    void Form_Load();
    void startWholeCheck();
    void actOnWholeCheckWhenIdle();
    void actOnWholeCheck();
    void copyIfChanged();

    // registration
    void Command1_Click(); // Starten
    void Command2_Click(); // Stoppen
    void Timer1_Timer();
    void RefreshDateList();
    const QSqlQueryModel &currentDateGroups();

    // the code queue's reader
    void Yield() override;
    void WaitForCell() override;
    bool StopRequested() const override { return m_stopRequested; }
    void ClearRingDisplay() override;

    // printing, erasing, the end
    void Command3_Click(); // Afprinten
    void Command6_Click(); // Bekijken
    ControlListInput listChoice() const;
    void Command7_Click(); // Exporteren
    void Command5_Click(); // Wissen
    void Command4_Click(); // Einde

    // failures
    template <typename Work> void guarded(Work &&work)
    {
        ++m_handlers;
        const auto ended = qScopeGuard([this] { --m_handlers; });
        try {
            work();
        } catch (const std::exception &e) {
            const FailureReport report = DescribeFailure(e);
            fail(report.text, report.details);
        }
    }
    void fail(const QString &text, const QString &details);
    bool accountForSession(bool atEinde);

    DeskPlatform m_platform;
    ModTestCom m_com;
    ControlStore m_store;
    bool m_stopRequested = false;
    bool m_loopRunning = false; // a registration loop has not yet returned
    bool m_failed = false;
    bool m_shownOnce = false;
    bool m_closing = false;
    int m_handlers = 0; // handlers (guarded) under way, a registration among them
    // The check of the whole file at start-up (Wissen waits for it) and after each Stoppen, and the copies
    // into Reservekopie, beside the window. What a check finds waits here until the window acts on it
    // between two rings or when idle, never inside a save.
    std::unique_ptr<SafetyNet> m_safetyNet;
    std::optional<WholeCheck> m_wholeFound;
    bool m_checkAgain = false; // a Stoppen came while a check ran: its rings may lie after the snapshot
    std::unique_ptr<RememberedChoices> m_choices; // the COM port and the club ID, for the next start

    QGroupBox *m_portFrame = nullptr;
    QGroupBox *m_formatFrame = nullptr;
    std::array<QRadioButton *, 4> Option1{};
    std::array<QRadioButton *, CodeForms.size()> Option2{};
    std::array<QLabel *, 2> Label3{};
    std::array<QLabel *, 3> Label5{};
    QCheckBox *Check1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *label2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *DBCombo1 = nullptr;
    QLabel *Label7 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QPushButton *Command5 = nullptr;
    QPushButton *Command6 = nullptr;
    QPushButton *Command7 = nullptr;
    QTimer *Timer1 = nullptr;
    QSqlQueryModel *Data1 = nullptr;
};
