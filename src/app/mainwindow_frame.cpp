// The window's frame: layout, header, footer, expert mode, view controls and settings.
#include "app/mainwindow.h"

#include "app/headerbar.h"
#include "app/poll_rates.h"
#include "app/settings_keys.h"
#include "app/token_store.h"
#include "link/client.h"
#include "link/rtu.h"
#include "look/flowlayout.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "operation/panel.h"
#include "runs/history.h"
#include "supervision/notices.h"
#include "update/updater.h"
#include "view/banner.h"
#include "view/cursor_box.h"
#include "view/plots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvra {

namespace keys = settings_keys;

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString text(std::string_view sv) { return QString::fromUtf8(sv.data(), qsizetype(sv.size())); }

QLabel* plain_label(const QString& s, QWidget* parent) { return new QLabel(s, parent); }

// The left column scrolls up and down only, so it is never narrower than its content needs:
// the lamps and the record button at their text widths, whatever fonts the machine resolves.
class ColumnScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Replaces the width of the base class's hint and keeps its height. With a content minimum of
    // 240, a bar of 12 and no frame the result is 252; a content minimum of 150 would give 162 and
    // is raised to MIN_WIDTH, 212. As the horizontal bar is switched off, anything narrower would
    // cut the content off with no way to reach it.
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (widget()) {
            // The bar as the style sheet draws it, also before it was first shown.
            const QScrollBar* v = verticalScrollBar();
            // Takes the largest of three widths, because no single one holds in every state: the
            // bar's current width counts only while it is visible, and the size hint and the
            // style's extent cover the time before.
            const int bar = std::max({v->sizeHint().width(), v->isVisible() ? v->width() : 0,
                                      style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, v)});
            hint.setWidth(std::max(MIN_WIDTH, widget()->minimumSizeHint().width() + bar + 2 * frameWidth()));
        }
        return hint;
    }

protected:
    // Sees the content's events because QScrollArea installs itself as a filter on its widget, and
    // the bar's events because _build_left_column installs the filter there. updateGeometry()
    // makes the splitter ask for minimumSizeHint() again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The content's minimum changes with the face and the texts: tell the splitter.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        if (watched == verticalScrollBar() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            updateGeometry();
        // The base class needs these events too, to fit the content to the viewport, so they are
        // passed on and not swallowed.
        return QScrollArea::eventFilter(watched, event);
    }

private:
    static constexpr int MIN_WIDTH = 212;
};

} // namespace

// root is only put in front for the search and left out of the result: with root "/tmp/x" the
// folder /tmp/x/dev/pts is read, but the entry reads "/dev/pts/3". A folder that does not exist
// adds nothing.
QStringList candidate_ports(const QString& root) {
    // The order matters: results are listed pattern by pattern, and _refresh_ports puts the first
    // one into an empty port box. USB adapters therefore come ahead of plain terminals.
    static const std::array<std::pair<const char*, const char*>, 5> patterns{{
        {"/dev", "cu.usbserial-*"},
        {"/dev", "cu.usbmodem*"},
        {"/dev", "ttyUSB*"},
        {"/dev", "ttys*"},
        {"/dev/pts", "*"},
    }};
    QStringList out;
    for (const auto& [folder, pattern] : patterns) {
        QDir dir(root + QString::fromLatin1(folder));
        // Case matters as it does in the file system: "ttys*" names the macOS terminals and
        // must not also offer Linux's root-only legacy UARTs /dev/ttyS*.
        QStringList names = dir.entryList(
            {QString::fromLatin1(pattern)},
            QDir::System | QDir::Files | QDir::NoDotAndDotDot | QDir::CaseSensitive, QDir::Name);
        for (const QString& name : names) {
            // /dev/pts/ptmx is the multiplexer that creates pseudo terminals, not a terminal one
            // could connect to.
            if (QLatin1String(folder) == QLatin1String("/dev/pts") && name == QLatin1String("ptmx")) continue;
            out << QString::fromLatin1(folder) + QLatin1Char('/') + name;
        }
    }
    return out;
}

// The order of construction is part of the logic. _build_header reads expert_ and needs header;
// _build_footer connects to plots; _build_left_column takes state, plots and history; set_expert
// touches all of these and the panel. Moving a step ahead of what it uses would dereference a null
// pointer.
MainWindow::MainWindow(const std::optional<QString>& port, int slave, double interval, std::optional<bool> expert,
                       QSettings* settings, TokenStore* tokens, QWidget* parent)
    : QMainWindow(parent),
      _settings(settings ? settings : new QSettings(QString::fromLatin1(keys::ORGANISATION),
                                                    QString::fromLatin1(keys::APPLICATION))),
      _tokens(tokens ? tokens : new KeychainTokenStore()) {
    setWindowTitle(QString::fromUtf8(TITLE));
    // An argument given by the caller wins over the stored choice, and without either the window
    // starts in the simple view. The argument is not saved, because only _on_expert_toggled writes
    // this setting.
    expert_ = expert.value_or(_settings->value(QString::fromLatin1(keys::EXPERT), false).toBool());

    resize(1240, 840);
    setMinimumSize(1060, 660);
    setStyleSheet(QSS());

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(10, 8, 10, 4);
    outer->setSpacing(8);
    setCentralWidget(central);

    header = new HeaderBar(central);
    _build_header(port, slave, interval);
    notices = new NoticeStrip(central);
    connect(notices, &NoticeStrip::action_triggered, this, &MainWindow::_on_notice_action);

    plots = new PlotArea(rec, central);
    connect(plots, &PlotArea::panned, this, &MainWindow::_on_panned);
    auto* screen = new QWidget(central);
    auto* screen_layout = new QVBoxLayout(screen);
    screen_layout->setContentsMargins(0, 0, 0, 0);
    screen_layout->setSpacing(4);
    screen_layout->addWidget(plots, 1);
    screen_layout->addWidget(_build_footer());

    state = new StateBanner(central);
    history = new HistoryPanel(central);
    // The panel gets a plain pointer; ownership stays with _settings.
    history->set_settings(_settings.get());
    // Set up here but not started; while it runs, _rec_tick is called once a second.
    _rec_timer = new QTimer(this);
    _rec_timer->setInterval(1000);
    connect(_rec_timer, &QTimer::timeout, this, &MainWindow::_rec_tick);
    connect(history, &HistoryPanel::load_requested, this, &MainWindow::_load_run);
    connect(history, &HistoryPanel::recording_started, this, &MainWindow::_start_recording);
    connect(history, &HistoryPanel::recording_stopped, this, &MainWindow::_stop_recording);
    connect(history, &HistoryPanel::renamed, this, &MainWindow::_on_run_renamed);
    connect(history, &HistoryPanel::retry_save_requested, this, &MainWindow::_retry_save);
    // Every listing of the run folder first turns journals left behind into runs.
    connect(history, &HistoryPanel::listing, this, &MainWindow::_recover_journals);
    connect(history, &HistoryPanel::notice, this,
            [this](const QString& level, const QString& message) {
                // The level arrives as text; one that level_from_text does not know is posted as
                // INFO instead of being dropped.
                _post(Event(level_from_text(level).value_or(Level::INFO), message));
            });

    panel = new ControlPanel(central);
    connect(panel, &ControlPanel::write_requested, this, &MainWindow::_write_field);
    connect(panel, &ControlPanel::setpoint_requested, this, &MainWindow::_on_setpoint_requested);
    connect(panel, &ControlPanel::setpoint_adjusted, this, &MainWindow::_on_setpoint_adjusted);
    connect(panel, &ControlPanel::direction_requested, this, &MainWindow::_write_direction);
    connect(panel, &ControlPanel::save_requested, this, &MainWindow::_save_to_board);
    connect(panel, &ControlPanel::defaults_requested, this, &MainWindow::_load_board_defaults);
    connect(panel, &ControlPanel::full_scale_changed, this, &MainWindow::_on_full_scale);

    bool scale_ok = false;
    // A missing entry yields the panel's own scale. A damaged one may fail to convert, or convert
    // to "nan" or "inf" and still report success, hence both the flag and the isfinite check
    // below.
    const double stored_scale =
        _settings->value(QString::fromLatin1(keys::FULL_SCALE_A), panel->full_scale()).toDouble(&scale_ok);
    {
        // Restoring is not an operator's change: nothing is written back.
        const QSignalBlocker block(panel);
        panel->set_full_scale(scale_ok && std::isfinite(stored_scale) ? stored_scale : panel->full_scale());
    }
    // With the panel's signals blocked, _on_full_scale did not run, so plots and banner are set
    // here. They take the value the panel reports, which keeps all three on the same scale.
    plots->set_full_scale(panel->full_scale());
    state->set_full_scale(panel->full_scale());

    // The right-hand column: the cursors' readout (while they are on) above the panel's cards.
    auto* right = new QWidget(central);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(8);
    right_layout->addWidget(plots->cursor_box(), 0);
    right_layout->addWidget(panel, 1);
    // A hidden widget takes no room in the layout, so the panel fills the whole column until the
    // box is shown.
    plots->cursor_box()->hide();
    connect(plots->cursor_box(), &CursorBox::export_requested, this, &MainWindow::_export_range);
    connect(plots->cursor_box(), &CursorBox::copy_requested, this, &MainWindow::_copy_range);

    body = new QSplitter(Qt::Horizontal, central);
    body->addWidget(_build_left_column());
    body->addWidget(screen);
    body->addWidget(right);
    // Dragging a handle stops at a pane's minimum width instead of folding the pane away, so the
    // minimum that ColumnScroll works out holds.
    body->setChildrenCollapsible(false);
    body->setHandleWidth(8);
    // Only the middle pane, with the plots, takes up extra width when the window grows; the two
    // side columns keep theirs.
    body->setStretchFactor(0, 0);
    body->setStretchFactor(1, 1);
    body->setStretchFactor(2, 0);
    screen->setMinimumWidth(360);
    // These are starting shares rather than exact widths: they add up to 1360, more than the 1240
    // of the window, and the splitter scales them to the room it has.
    body->setSizes({260, 720, 380});

    outer->addWidget(header);
    outer->addWidget(notices);
    outer->addWidget(body, 1);

    statusBar()->showMessage(QStringLiteral("Keine Verbindung"));
    _build_health_label();

    // Called directly and not through the button, so the starting mode is applied to the widgets
    // without being written to the settings.
    set_expert(expert_);

    auto* full = new QShortcut(QKeySequence(Qt::Key_F11), this);
    full->setContext(Qt::WindowShortcut);
    connect(full, &QShortcut::activated, this, &MainWindow::_toggle_full_screen);
    auto* leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    leave->setContext(Qt::WindowShortcut);
    connect(leave, &QShortcut::activated, this, &MainWindow::_leave_full_screen);

    // Restored only after the three panes are in place, as the saved state applies to existing
    // panes. It overrides the starting shares set above.
    const QVariant splitter_state = _settings->value(QString::fromLatin1(keys::SPLITTER));
    if (splitter_state.isValid()) body->restoreState(splitter_state.toByteArray());
    connect(body, &QSplitter::splitterMoved, this, [this] {
        // Changes continuously while a handle is dragged: left to the store's own flushing.
        _settings->setValue(QString::fromLatin1(keys::SPLITTER), body->saveState());
    });

    // Samples only set _dirty; this timer does the drawing, at most ten times a second. At the
    // default interval of 0.04 s, two or three samples share one redraw.
    _redraw_timer = new QTimer(this);
    _redraw_timer->setInterval(100);
    connect(_redraw_timer, &QTimer::timeout, this, &MainWindow::_update_plots);
    _redraw_timer->start();

    // Recordings that a crash, a kill or a power cut left in journals become runs now; the
    // panel listed the folder before it could ask.
    history->reload();

    // An access key that older versions kept in the settings moves into the credential store.
    // Once the store holds a key, the old one or a newer one, the clear text goes.
    const QString old_key = _settings->value(QString::fromLatin1(keys::TUNLOK_TOKEN)).toString().trimmed();
    // The order of the alternatives matters: a blank entry is dropped without touching the store,
    // a key already in the store is not overwritten, and only otherwise is the old one written. If
    // that write fails, the entry stays in the settings and the next start tries again.
    if (_settings->contains(QString::fromLatin1(keys::TUNLOK_TOKEN)) &&
        (old_key.isEmpty() || _tokens->read() || _tokens->write(old_key)))
        _forget_clear_text_key();
}

// Builds the connection group as a widget of its own, so that set_expert can hide it as a whole
// and the header can move it between its rows.
void MainWindow::_build_header(const std::optional<QString>& port, int slave, double interval) {
    conn_settings = new QWidget(header);
    auto* group = new QHBoxLayout(conn_settings);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(8);

    port_box = new QComboBox(conn_settings);
    port_box->setEditable(true);
    port_box->setMinimumWidth(180);
    // Pressing Enter does not add the typed text to the list, so the list holds only the ports
    // that were found.
    port_box->setInsertPolicy(QComboBox::NoInsert);
    port_box->setToolTip(QStringLiteral("Adresse des Prüfstands (host oder host:port über den Tunnel), oder ein "
                                        "serieller Port / pty des Simulators"));
    // Must come before the next line: a refresh fills an empty box with the first serial port
    // found, which the given port or the default host then replaces.
    _refresh_ports();
    port_box->setEditText(port && !port->isEmpty() ? *port : default_host());

    auto* search = new QPushButton(QStringLiteral("Suchen"), conn_settings);
    search->setToolTip(QStringLiteral("Ports neu suchen"));
    connect(search, &QPushButton::clicked, this, &MainWindow::_refresh_ports);

    slave_spin = new SpinBox(conn_settings);
    slave_spin->setRange(SLAVE_ADDR_MIN, SLAVE_ADDR_MAX);
    slave_spin->setValue(std::clamp(slave, SLAVE_ADDR_MIN, SLAVE_ADDR_MAX));
    slave_spin->setToolTip(QStringLiteral("Modbus-Slave-Adresse"));

    rate_box = new QComboBox(conn_settings);
    // The label is only for display. The interval stored with each entry is what
    // _toggle_connection hands to the Client.
    for (const PollRate& r : POLL_RATES) rate_box->addItem(text(r.label), r.interval);
    rate_box->setCurrentIndex(nearest_rate_index(interval));
    rate_box->setToolTip(QStringLiteral(
        "Abfragerate. 25 Hz ist, was der Adapter hergibt: zwei Telegramme je Zyklus, je ~16 ms USB-Latenz."));

    token_btn = new QPushButton(QStringLiteral("Schlüssel"), conn_settings);
    token_btn->setToolTip(
        QStringLiteral("Zugangsschlüssel für den Tunnel neu eingeben. Er wird auf diesem Rechner gemerkt."));
    // With true the dialog opens with the remembered key filled in, and the call returns at once
    // while a connection attempt is busy getting its key.
    connect(token_btn, &QPushButton::clicked, this, [this] { _ask_token(true); });

    group->addWidget(plain_label(QStringLiteral("Port"), conn_settings));
    group->addWidget(port_box);
    group->addWidget(search);
    group->addWidget(plain_label(QStringLiteral("Adresse"), conn_settings));
    group->addWidget(slave_spin);
    group->addWidget(plain_label(QStringLiteral("Abfrage"), conn_settings));
    group->addWidget(rate_box);
    group->addWidget(token_btn);

    connect_btn = new QPushButton(QStringLiteral("Verbinden"), header);
    // The style sheet reads this property. Later changes go through _style_connect_btn, which also
    // repolishes the button.
    connect_btn->setProperty("accent", true);
    connect(connect_btn, &QPushButton::clicked, this, &MainWindow::_toggle_connection);

    fw_label = new QLabel(header);
    fw_label->setStyleSheet(QStringLiteral("color: %1; font-family: %2;").arg(hex("muted"), QString::fromUtf8(MONO)));

    // Names the port as typed, markup and all (plain text), and gives way to the header's
    // buttons when an adapter's long name does not fit.
    conn_label = new ShortLabel(header);
    _set_conn_style(false);

    update_btn = new QPushButton(QStringLiteral("Update"), header);
    update_btn->setToolTip(QStringLiteral(
        "Beim Downloadbereich nachsehen, ob eine neuere Fassung des Prüfstands bereitliegt."));
    connect(update_btn, &QPushButton::clicked, this, &MainWindow::_check_update);

    expert_btn = new QPushButton(QStringLiteral("Experte"), header);
    expert_btn->setCheckable(true);
    // Set before the signal is connected. Otherwise a stored expert mode would run
    // _on_expert_toggled here, and set_expert would reach for plots and panel, which do not exist
    // yet.
    expert_btn->setChecked(expert_);
    expert_btn->setProperty("seg", true);
    expert_btn->setToolTip(
        QStringLiteral("Zeigt Port-Einstellungen, Regler-Abstimmung, Kennlinie und Statuslampen."));
    connect(expert_btn, &QPushButton::toggled, this, &MainWindow::_on_expert_toggled);

    QHBoxLayout* top = header->top();
    top->addWidget(conn_settings);
    top->addWidget(connect_btn);
    // The stretch keeps the connection controls at the left and pushes the labels and the
    // remaining buttons to the right edge.
    top->addStretch(1);
    top->addWidget(fw_label);
    top->addWidget(conn_label);
    top->addWidget(update_btn);
    top->addWidget(expert_btn);
    header->set_movable(conn_settings);
}

// Needs plots to exist, because the follow box is connected to it directly.
QWidget* MainWindow::_build_footer() {
    auto* footer = new QWidget(this);
    auto* flow = new FlowLayout(footer, 10);

    window_label = new QLabel(QStringLiteral("Zeitraum"), footer);
    window_box = new QComboBox(footer);
    int preselect = 0;
    for (int i = 0; i < int(WINDOW_CHOICES.size()); ++i) {
        const WindowChoice& w = WINDOW_CHOICES[std::size_t(i)];
        // A choice without seconds carries an invalid QVariant, which _on_window_changed reads as
        // "no fixed window".
        window_box->addItem(QString::fromUtf8(w.label), w.seconds ? QVariant(*w.seconds) : QVariant());
        // Preselects the entry equal to WINDOW_SECONDS; if none matches, preselect stays 0 and the
        // first entry is used.
        if (w.seconds && *w.seconds == WINDOW_SECONDS) preselect = i;
    }
    // Done before the signal is connected, since _on_window_changed uses follow, which is created
    // only further down.
    window_box->setCurrentIndex(preselect);
    window_box->setToolTip(QStringLiteral("Sichtbarer Zeitraum der Zeitplots"));
    connect(window_box, &QComboBox::currentIndexChanged, this, &MainWindow::_on_window_changed);

    follow = new QCheckBox(QStringLiteral("Mitscrollen"), footer);
    follow->setChecked(true);
    follow->setToolTip(QStringLiteral("Zeitachse folgt dem neuesten Messpunkt"));
    connect(follow, &QCheckBox::toggled, plots, &PlotArea::set_follow);

    pause_btn = new QPushButton(QStringLiteral("Anhalten"), footer);
    pause_btn->setCheckable(true);
    pause_btn->setToolTip(QStringLiteral(
        "Friert die Kurven ein — Messung, Regelung und Aufzeichnung laufen weiter. Ziehen oder Zoomen im "
        "Diagramm hält von selbst an; „Weiter“ springt zurück ans Ende."));
    connect(pause_btn, &QPushButton::toggled, this, &MainWindow::_toggle_pause);

    export_btn = new QPushButton(QStringLiteral("Als Tabelle speichern"), footer);
    export_btn->setToolTip(QStringLiteral(
        "Alles, was gerade in den Diagrammen steht, als Excel-Datei mit Diagrammen speichern (oder als CSV)"));
    connect(export_btn, &QPushButton::clicked, this, &MainWindow::_export_csv);

    copy_btn = new QPushButton(QStringLiteral("Kopieren"), footer);
    copy_btn->setToolTip(QStringLiteral(
        "Dasselbe in die Zwischenablage — tabgetrennt, fügt sich direkt als Spalten in eine Tabelle ein"));
    connect(copy_btn, &QPushButton::clicked, this, &MainWindow::_copy_csv);

    analysis_btn = new QPushButton(QStringLiteral("Durchbruch messen"), footer);
    analysis_btn->setToolTip(QStringLiteral(
        "Liest die Durchbruchsspannung aus dem letzten Lauf: die höchste Zellspannung ohne Strom und die erste "
        "mit. Am genauesten aus einem langsamen Hochfahren. Mit Messcursorn: der Bereich zwischen A und B."));
    connect(analysis_btn, &QPushButton::clicked, this, &MainWindow::_show_analysis);

    cursor_btn = new QPushButton(QStringLiteral("Messcursor"), footer);
    cursor_btn->setCheckable(true);
    cursor_btn->setProperty("seg", true);
    cursor_btn->setToolTip(QStringLiteral(
        "Zwei Zeitmarken A und B auf allen Diagrammen: Werte, Mittel, Ladung und Energie dazwischen. "
        "Eine Linie mit der Maus ziehen; Doppelklick auf eine Zeit, um sie einzutippen. (Strg+M)"));
    connect(cursor_btn, &QPushButton::toggled, this, &MainWindow::_toggle_cursors);
    // From the keyboard as well, the hand staying on the mouse that drags the lines. Not as
    // the button's own shortcut: that hands the focus to the button, which ends an edit in
    // the setpoint boxes and, while the cell runs, sends the half-typed value to the board.
    auto* cursor_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    cursor_key->setContext(Qt::WindowShortcut);
    // A click toggles the button just as the mouse does, so both ways end in _toggle_cursors and
    // the button's state always matches the cursors.
    connect(cursor_key, &QShortcut::activated, cursor_btn, &QPushButton::click);
    {
        // Switched on, the button's text turns bold: room for that from the start.
        cursor_btn->ensurePolished();
        // Read after polishing, so that it is the font the style sheet sets and not the
        // application's default.
        QFont bold = cursor_btn->font();
        bold.setWeight(QFont::DemiBold);
        // Measured in the bold face, so the buttons beside it do not shift when it is switched on.
        // A text 80 pixels wide gives 80 + 36 + 8 = 124.
        cursor_btn->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(cursor_btn->text()) + 2 * 18 + 8);
    }

    clear_btn = new QPushButton(QStringLiteral("Leeren"), footer);
    clear_btn->setToolTip(QStringLiteral("Diagramme leeren und neu beginnen"));
    connect(clear_btn, &QPushButton::clicked, this, &MainWindow::_clear_plot);

    for (QWidget* w : std::initializer_list<QWidget*>{window_label, window_box, follow, pause_btn, cursor_btn,
                                                      export_btn, copy_btn, analysis_btn, clear_btn})
        flow->addWidget(w);
    // set_expert shows and hides these. Pausing, cursors, saving as a table and clearing stay
    // available in both modes.
    expert_foot = {window_label, window_box, follow, copy_btn, analysis_btn};
    return footer;
}

// Needs state, plots and history to exist already. Only the history has a stretch factor, so it
// takes the height the other two leave.
QWidget* MainWindow::_build_left_column() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(state, 0);
    layout->addWidget(plots->plane_widget(), 0);
    layout->addWidget(history, 1);

    auto* scroll = new ColumnScroll(this);
    scroll->setWidget(column);
    // QScrollArea filters the events of its content but not those of its bar, so without this line
    // ColumnScroll would miss the bar being shown or hidden.
    scroll->verticalScrollBar()->installEventFilter(scroll);
    // Lets the content follow the width of the viewport; with a fixed size it would not grow when
    // the splitter is dragged.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumWidth(420);
    return scroll;
}

// The body runs before the members are destroyed, so the client is cut off from the window while
// rec and monitor, which its samples would reach, still exist.
MainWindow::~MainWindow() {
    if (client) {
        // closeEvent normally did this; a window destroyed without closing must not leave
        // a running thread behind an object that is gone.
        _release_client();
    }
}

// Applies the mode to the widgets without saving it; both the constructor and the button's handler
// end up here.
void MainWindow::set_expert(bool expert) {
    expert_ = expert;
    // Keeps the button in step when the mode is set from code. Its signal is blocked, as it would
    // lead through _on_expert_toggled back into this method and store a choice the operator did
    // not make.
    if (expert_btn->isChecked() != expert) {
        const QSignalBlocker block(expert_btn);
        expert_btn->setChecked(expert);
    }
    conn_settings->setVisible(expert);
    for (QWidget* w : expert_foot) w->setVisible(expert);
    plots->set_expert(expert);
    panel->set_expert(expert);
    state->set_expert(expert);
    // Hiding or showing the connection group changes the width the top row needs, so its place is
    // decided again after the visibility is set.
    header->reflow();
    _dirty = true;
}

void MainWindow::_on_expert_toggled(bool expert) {
    _remember(QString::fromLatin1(keys::EXPERT), expert);
    set_expert(expert);
}

// sync() writes the value out at once, so it outlasts a crash. That suits single choices; the
// splitter's constant changes bypass this method.
void MainWindow::_remember(const QString& key, const QVariant& value) {
    _settings->setValue(key, value);
    _settings->sync();
}

// Each event becomes a notice, but a mark in the plots needs both a marker text and a time. A
// connection lost before the first sample has no time from rec.last, so it is only reported in the
// strip. The mark's colour follows the level.
void MainWindow::_post(const Event& event) {
    notices->post(event);
    if (event.marker && event.t) {
        const char* token = event.level == Level::FAULT ? "danger" : event.level == Level::WARN ? "pending" : "muted";
        plots->add_marker(*event.t, *event.marker, token);
    }
}

// Also ends the disabled state that _toggle_connection leaves while connecting or stopping, so it
// must run on each outcome, connected or not.
void MainWindow::_style_connect_btn(const QString& label, bool accent) {
    connect_btn->setText(label);
    connect_btn->setProperty("accent", accent);
    // Qt does not re-evaluate style sheet rules when a property changes; without this the button
    // would keep its old look.
    _repolish(connect_btn);
    connect_btn->setEnabled(true);
}

// An empty label selects a standard text by ok, so _on_disconnected can pass its reason on
// unchanged even when the operator disconnected on purpose and it is empty.
void MainWindow::_set_conn_style(bool ok, const QString& label) {
    conn_label->setText(!label.isEmpty() ? label : ok ? QStringLiteral("Verbunden") : QStringLiteral("Keine Verbindung"));
    const QString colour = hex(ok ? "regulate" : "danger");
    conn_label->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %2; border-radius: 2px; "
                                             "padding: 4px 12px; font-weight: 600;")
                                  .arg(hex("well"), colour));
}

void MainWindow::_refresh_ports() {
    // Saved first, because clear() and addItems() change the edit text as well. What the operator
    // typed survives the search even if it is not among the ports found.
    const QString typed = port_box->currentText();
    port_box->clear();
    const QStringList ports = candidate_ports();
    port_box->addItems(ports);
    if (!typed.isEmpty())
        port_box->setEditText(typed);
    else if (!ports.isEmpty())
        port_box->setEditText(ports.first());
    else
        port_box->setEditText(QString());
}

// Following the newest point makes sense only with a fixed time span: choosing one ticks the
// follow box, and choosing the entry without seconds unticks it. The box's own signal passes the
// change on to the plots.
void MainWindow::_on_window_changed(int index) {
    const QVariant seconds = window_box->itemData(index);
    plots->set_window(seconds.isValid() ? std::optional<double>(seconds.toDouble()) : std::nullopt);
    if (!seconds.isValid())
        follow->setChecked(false);
    else if (!follow->isChecked())
        follow->setChecked(true);
    _dirty = true;
}

// Affects the drawing only: _on_sample does not look at _paused and keeps filling the buffer and
// the recording.
void MainWindow::_toggle_pause(bool paused) {
    _paused = paused;
    pause_btn->setText(paused ? QStringLiteral("Weiter") : QStringLiteral("Anhalten"));
    if (paused) {
        follow->setChecked(false);
        // One last redraw, because _update_plots does nothing from now on and samples since its
        // last tick would be missing from the frozen picture.
        plots->redraw();
    } else {
        // Without a fixed window there is nothing to scroll along with, so the follow box stays
        // off. _dirty then makes the next timer tick draw what arrived during the pause.
        if (plots->window()) follow->setChecked(true);
        _dirty = true;
    }
}

// The first drag or zoom pauses by way of the button, so its text, _paused and the follow box
// change together through _toggle_pause. Once paused, further moves only refit the plots.
void MainWindow::_on_panned() {
    if (!_paused)
        pause_btn->setChecked(true);
    else
        plots->refit();
}

void MainWindow::_update_plots() {
    // Returns before _dirty is cleared, so data that arrives during a pause stays marked as not
    // yet drawn.
    if (_paused || !_dirty) return;
    _dirty = false;
    plots->redraw();
}

// Runs when the operator changes the scale and, unlike the restoring in the constructor, saves it.
void MainWindow::_on_full_scale(double amps) {
    _remember(QString::fromLatin1(keys::FULL_SCALE_A), amps);
    plots->set_full_scale(amps);
    state->set_full_scale(amps);
    _dirty = true;
}

void MainWindow::_toggle_full_screen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

// Escape does nothing in a normal window, so a maximized one keeps its size.
void MainWindow::_leave_full_screen() {
    if (isFullScreen()) showNormal();
}

void MainWindow::_check_update() {
    // Created on the first request and kept for later ones. Its messages appear as INFO notices
    // through _post.
    if (!_updater) _updater = new Updater(this, [this](const QString& message) { _post(Event(Level::INFO, message)); });
    _updater->start();
}

} // namespace kelvra
