// The text of kelvra-sim --help.
#include "control.h"
#include "options.h"

namespace kelvra::sim {

QString help_text() {
    // A raw string literal goes out exactly as typed, indentation and line breaks included, so the
    // columns are aligned by hand with spaces. Escapes are not processed either: the \n in the
    // --tunnel paragraph reaches the user as a backslash and an n. A closing parenthesis directly
    // followed by a double quote would end the literal early. The line break before the final
    // parenthesis puts the first command on a line of its own.
    QString text = QStringLiteral(R"(Usage: kelvra-sim [options]

Simulates the Velmora current-regulator board and its cell: a Modbus RTU slave for
functions 3, 6 and 16 on a pseudo-terminal and/or behind a TCP tunnel, so that kelvra can
be run, learned and tested without the hardware.

Lines:
  --pty             serve on a new pseudo-terminal (the default when no line is chosen).
                    Its path, e.g. /dev/pts/7, is the first line on stdout; open it as
                    the serial port (57600 8E1; a pty has no baud rate or parity).
  --link PATH       keep the symbolic link PATH pointing at the pseudo-terminal
                    (implies --pty; an existing file that is no link is not replaced)
  --tunnel ADDR     serve behind a tunnel on HOST:PORT (also :PORT, PORT or HOST; alone,
                    127.0.0.1:5502; port 0 picks a free port). Prints the line
                    "listening HOST:PORT" once ready. One client at a time: its first
                    line must be "TUNLOK " + key + "\n", then raw RTU frames pass both
                    ways. A wrong or missing key closes the connection at once; a second
                    client is turned away while the first is connected.
  --key KEY         the tunnel's access key. Default: the environment variable
                    TUNLOK_TOKEN, which is better (a command line is visible to every
                    user of the machine). The key is never printed.
  --control PATH    also take commands on a UNIX socket at PATH

Board:
  --fw VERSION      firmware MAJOR.MINOR (default 1.04). Below 1.04 slave_addr (0x2A) is
                    not served; below 1.03 there is no supervision: MEAS_FAULT and
                    OVERCURRENT are never raised.
  --no-phase        the diagnostic block without reg_phase: 7 words (an 8-word read
                    gets exception 2)
  --no-diag         no diagnostic block at all
  --slave N         slave address, 1 to 247 (default: the EEPROM's, 1)
  --knee V          the cell's knee voltage, 0 to 12 V (default 3.0)
  --uptime N        the uptime counter at start, 0 to 65535 s (it wraps at 65536)
  --eeprom FILE     keep the EEPROM in FILE across runs (default: in memory only);
                    "name=value" lines of raw words
  --seed N          seed of the measurement noise and of the line's random draws
                    (garbage, latency); default 1

Timing:
  --wire            deliver each reply when a 57600 baud line would have: request and
                    reply at 11 bits a character plus a 3.5-character gap
  --latency MS      delay each reply by 0 to MS ms, drawn uniformly, as a USB adapter's
                    latency timer does (FTDI's default is 16); the command "latency MS"
                    changes it while the simulator runs

Process:
  --no-stdin        ignore stdin (commands then only over --control); otherwise the
                    simulator ends when stdin closes
  --verbose         log every frame to stderr
  -h, --help        this text
  --version         the version

Commands, on stdin or over --control, one per line. Each gets one answer line: "ok",
"ok " and a value, or "error: " and the reason.
)");
    // Each entry is indented by two spaces, like the options above, and gets its line break here.
    // An entry that held a line break itself would lose the indentation from its second line on.
    // With no entries the loop adds nothing and the two literals simply meet.
    for (const QString& line : Control::command_help())
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    // The break right after the opening parenthesis leaves a blank line below the commands. The
    // formulas can be followed by hand: with the default tune_ki of 50, an error of 1 A, ten steps
    // of 0.1 A, moves the control voltage by 50 x 25 uV x 10 = 12.5 mV per 10 ms tick. At a
    // setpoint of 4 A the overcurrent limit is 1.25 x 4 + 1 = 6 A; above 9.2 A the fixed 12.5 A is
    // the lower of the two. The ticks are the ones main() hands to Board::tick().
    text += QStringLiteral(R"(
The board:
  Registers: process 0x01-0x08, diagnostics 0x10-0x17, tuning 0x20-0x24, store 0x25,
  bench 0x26-0x2A. Reading or writing an address that is not served, or writing a
  read-only register: exception 2. Unknown function: exception 1. Refused values:
  exception 3 (setpoint above 12.0 A, direction above 1, bench_mode above 2, manual_mv
  or tune_start above 5000 mV, a store command other than 1 or 2, a slave address
  outside 1-247, or any readdressing while the setpoint is 0.2 A or more). A store
  command while one is running: exception 6. Function 16 writes all or nothing. A
  readdressing write is answered from the old address. Frames for other addresses are
  ignored; there is no broadcast.

  Cell and supply: the supply puts out 2.4 V per volt of control voltage (0-5 V, read
  back in ctrl_voltage), never below 2.4 V while K3 is closed. No current flows below
  the knee; above it the cell is 0.8 ohm. The measurement has 0.05 A and 0.02 V of
  noise, filtered by the firmware.

  Regulator, every 10 ms: below a setpoint of 0.2 A the cell is off (phase 0, K3 open,
  control voltage 0, an overcurrent latch acknowledged). From 0.2 A K3 closes and the
  approach (phase 1) sets the control voltage to tune_start, then raises it by
  tune_step every tune_dwell ticks until the current reaches tune_detect or the cell
  voltage reaches breakthrough. Regulation (phase 2) then holds the current on the
  setpoint: each tick the control voltage moves by tune_ki x 25 uV for every 0.1 A of
  error, plus tune_kp x 25 uV per 0.1 A as a proportional part. The setpoint's rise is
  limited by ramp (A/min, 0 = unlimited); it falls at once. With the defaults a step
  settles in about 0.5 s; tune_ki of 150 and more overshoots, below 10 it creeps, and
  from about 1500 the loop oscillates until the overcurrent supervision trips.

  Status bits: DIR_B follows direction. A change of direction while the cell is
  energized (setpoint 0.2 A or more, or manual drive) is answered but leaves the relay
  where it is and sets DIR_FAULT until the cell is off. COMMS_LOST: no poll for more
  than 1 s while energized; the setpoint goes to 0 and manual drive off. The reply to
  the next poll still shows the bit, then it clears. BREAKTHROUGH_INERT while
  breakthrough is 2.4 V or less (it then ends no approach). MANUAL while bench_mode is 2:
  control voltage from manual_mv, no regulator; when the current passes manual_limit,
  MANUAL_TRIP is set and bench_mode goes to 0 (the next bench_mode write clears the
  trip). OVERCURRENT when regulation loses the current (its samples above 1.25 x
  setpoint + 1 A for about 0.1 s, or above 12.5 A), latched until the setpoint is below
  0.2 A. MEAS_FAULT while the measurement fault is on. Either of the last two holds K3
  open and the control voltage at 0.

  Diagnostics: fw (0x0104 for 1.04), uptime (s since start or restart, wrapping at
  65536), frames_ok, frames_err (bad CRC or broken frames), exceptions, state (1 while
  K3 is closed), i2c_timeouts (10 a second during a measurement fault), reg_phase.

  EEPROM: writing 1 to store shows status 1 for about 300 ms, then 2 (3 when it fails:
  storefail on, or the EEPROM file cannot be written). Writing 2 loads the firmware
  defaults into the registers (all stored parameters but direction and slave_addr),
  status 1 for about 100 ms, then 0. Stored are ramp, breakthrough, direction, the
  tuning registers, manual_limit, tune_start and slave_addr, never the setpoint. A
  restart reloads them; the board is then deaf for 200 ms while it boots.
  Defaults: ramp 0, breakthrough 3.0 V, direction A, tune_step 0.1 V, tune_dwell 24,
  tune_detect 0.3 A, tune_kp 0, tune_ki 50, manual_limit 2.0 A, tune_start 1000 mV,
  slave_addr 1.

The pseudo-terminal: when the program closes the port, the simulator waits for the
next open. "hangup" closes it under the program (its port vanishes) and makes a new
pseudo-terminal; the new path is printed on stdout as a line of its own before the
"ok", and --link follows it.

Exit: on SIGINT or SIGTERM, when stdin closes (unless --no-stdin), or on "quit", with
status 0. A bad command line ends with status 2, a line that cannot be opened with 1.
)");
    // The text still ends in a line break here; main() trims it before print_line(). Nothing in it
    // depends on the other options given: parse_options() returns early on --help, and main()
    // prints the text before it builds a board or opens a line.
    return text;
}

} // namespace kelvra::sim
