import signal
import sys

# Ctrl-C is held while the command loads, which takes it once loaded (cli.py).
if hasattr(signal, "pthread_sigmask"):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})

from .cli import main  # noqa: E402

status = main()
if "qarnevol.lot" in sys.modules:
    sys.modules["qarnevol.lot"].leave(status)
sys.exit(status)
