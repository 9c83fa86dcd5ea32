"""dezezaz: graph-learning access to libweave graphs (the native module is dezezaz.vorncall)."""


def _check_interpreter():
    # The native module is built for one interpreter (its extension suffix and numpy's headers are
    # that interpreter's): another interpreter, or one without numpy, would fail at the native import
    # with a message that does not say which interpreter to use instead.
    import sys
    try:
        from dezezaz._build_info import PYTHON, VERSION
    except ImportError:  # not the built package
        return
    here = "%d.%d" % sys.version_info[:2]
    running = sys.executable or "this interpreter"
    if here != VERSION:
        raise ImportError("dezezaz.vorncall was built for %s (Python %s), not for %s (Python %s): run it with %s"
                          % (PYTHON, VERSION, running, here, PYTHON))
    try:
        import numpy  # noqa: F401
    except ImportError as e:
        raise ImportError("dezezaz.vorncall needs numpy, which %s cannot import (%s): run it with %s (Python %s), "
                          "the interpreter it was built for, with numpy installed (scripts/install-deps)"
                          % (running, e, PYTHON, VERSION)) from e


_check_interpreter()
del _check_interpreter
