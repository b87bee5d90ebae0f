"""How the drawer is stopped: by a signal the user sends (a Ctrl-C, SIGTERM,
SIGHUP), by a step that runs on too long, or by a debugger that never comes
back from an order. Whatever happens, a run ends: the program, the debugger
and the drawer with it, saying so in one line.

The drawer runs inside the debugger's process, beside the debugger's own
code, which must get every signal the system sends it (gdb waits for
SIGCHLD in its main thread): a thread of the drawer's is started with every
signal blocked, so that the system never hands one of them to it."""
import contextlib
import os
import signal
import threading
import time

# How long one step may take before it is cut short: a step through a line
# that loops on itself never ends by itself.
STEP_SECONDS = 1.0
# How long the drawer waits, once told to stop, for the debugger to come
# back from its order, before it ends the program and itself regardless.
STOP_SECONDS = 10.0
# How long the debugger may take over an order that is not cut short, or to
# come back from one that was: far more than any order takes, on a machine
# however loaded, and far less than a harness waits for a test.
ANSWER_SECONDS = 60.0


class Stopped(BaseException):
    """The drawer was told to stop, by a signal: its number."""


# The signal that asked the drawer to stop, once one has: raised as Stopped
# after the order it came in, in the drawer's own code, not wherever Python
# happened to be (a debugger's callback would swallow it).
asked_to_stop = []
# What ends the program, and removes what the drawer made, at once: each
# side's and each output's own, for a stop the debugger never comes back
# from.
forced = []
stopping = []      # the timer of that, once told to stop
# Reentrant: a second signal's handler may run inside the first's, in the
# thread.start() below, where the thread holding the lock waits.
stopping_lock = threading.RLock()


def start_thread(target, *arguments):
    """A daemon thread, started with every signal blocked: it inherits the
    mask, and the signals go to the debugger's own thread."""
    thread = threading.Thread(target=target, args=arguments, daemon=True)
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
    try:
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    return thread


def signal_words(crash):
    name, number = crash
    meaning = signal.strsignal(number) if number else None
    return name + (" (%s)" % meaning if meaning else "")


def stop_words(number):
    return "a Ctrl-C" if number == signal.SIGINT else signal_words((signal.Signals(number).name, number))


def stop_on(number, frame):
    asked_to_stop.append(number)
    start_stopping(number)


def start_stopping(number):
    # From a handler and from the thread that reads the signals' pipe, for
    # one signal: one timer.
    with stopping_lock:
        if stopping:
            return
        stopping.append(None)
    stopping[0] = start_timer(STOP_SECONDS, force_stop, number)


def start_timer(seconds, action, *arguments):
    cancelled = threading.Event()

    def wait():
        if not cancelled.wait(seconds):
            action(*arguments)

    start_thread(wait)
    return cancelled


def cancel_stopping():
    for timer in stopping:
        if timer is not None:
            timer.set()


def listen(meanings):
    """Python runs a signal's handler only once the debugger comes back from
    the order it is in, which it may never do: the signal's number is also
    written to a pipe the moment it comes, and a thread that reads it starts
    the timer of the stop then. meanings: signal -> the stop it asks for."""
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    signal.set_wakeup_fd(writing, warn_on_full_buffer=False)

    def read():
        while True:
            for number in os.read(reading, 64):
                if number in meanings:
                    start_stopping(meanings[number])

    start_thread(read)


def end_everything(words, status):
    """Ends the program, removes what the drawer made, says why in one line
    on the drawer's own standard error, and ends the drawer, the debugger
    with it: for a debugger that does not come back."""
    for action in forced:
        try:
            action()
        except Exception:  # noqa: BLE001 - gone already, or never made
            pass
    os.write(2, ("draw-memory: %s\n" % words).encode())
    os._exit(status)


def force_stop(number):
    """Told to stop, the drawer found the debugger still in its order after
    STOP_SECONDS: a run must never hang, so it ends the program and itself,
    without the page it had yet to write."""
    end_everything("stopped by %s, and the debugger did not answer within %g s, so the drawer ended the program "
                   "and itself, and wrote nothing more" % (stop_words(number), STOP_SECONDS), 128 + number)


def give_up():
    end_everything("the debugger did not answer within %g s, so the drawer ended the program, the debugger and "
                   "itself, and wrote nothing more" % ANSWER_SECONDS, 1)


def stop_if_asked():
    if asked_to_stop:
        raise Stopped(asked_to_stop[0])


class Watchdog:
    """Bounds each order given to the debugger, from one thread for the run:
    an order that may be cut short (a step, the program resumed) is cut
    after STEP_SECONDS, and any order the debugger has not come back from
    ANSWER_SECONDS after it began, or after it was cut, ends the run."""

    def __init__(self):
        self.deadline, self.cut = None, None
        self.changed = threading.Condition()
        self.thread = None

    @contextlib.contextmanager
    def order(self, cut=None):
        """cut: what cuts the order short, or None for an order that only
        waits for the debugger (the program's start, its end)."""
        with self.changed:
            if self.thread is None:
                self.thread = start_thread(self.watch)
            self.cut = cut
            self.deadline = time.monotonic() + (STEP_SECONDS if cut else ANSWER_SECONDS)
            self.changed.notify()
        try:
            yield
        finally:
            with self.changed:
                self.deadline, self.cut = None, None
                self.changed.notify()

    def watch(self):
        with self.changed:
            while True:
                now = time.monotonic()
                if self.deadline is None:
                    self.changed.wait()
                elif now < self.deadline:
                    self.changed.wait(self.deadline - now)
                elif self.cut is not None:
                    action, self.cut = self.cut, None
                    self.deadline = now + ANSWER_SECONDS
                    try:
                        action()
                    except Exception:  # noqa: BLE001 - the program may have ended meanwhile
                        pass
                else:
                    give_up()


watchdog = Watchdog()
