"""The command line of ornik.dask: python -m ornik.dask tree|file|restore|restore-tree."""

from __future__ import annotations

import _thread
import argparse
import contextlib
import logging
import re
import sys
import threading
from typing import Optional, Sequence

import ornik

from ._client import RunError, compress_file, compress_tree, log, restore_file, restore_tree


def _size_arg(text):
    """Bytes, or a number with K, M or G (powers of 2), within the frame's block size range."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper()
    try:
        value = int(t[:-1]) * units[t[-1]] if t and t[-1] in units else int(t)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}") from None
    if not ornik.MIN_BLOCK_SIZE <= value <= ornik.MAX_BLOCK_SIZE:
        raise argparse.ArgumentTypeError(f"{text} is outside 1M..{ornik.MAX_BLOCK_SIZE} bytes")
    return value


def _window_arg(text):
    """The log2 of the window, 20..32, or a size with K, M or G that is a power of two."""
    m = re.fullmatch(r"(\d+)(?:([KMG])(?:I?B)?)?", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError(f"not a window: {text!r}")
    log = int(m[1])
    if m[2]:
        value = log << {"K": 10, "M": 20, "G": 30}[m[2]]
        log = value.bit_length() - 1
        if value != 1 << log:
            raise argparse.ArgumentTypeError(f"{text} is not a power of two")
    if not ornik.MIN_WINDOW_LOG <= log <= ornik.MAX_WINDOW_LOG:
        raise argparse.ArgumentTypeError(f"{text} is outside 20..32 (1M..4G)")
    return log


def _stages_arg(text):
    """Stage names from ornik.STAGES, comma-separated, or "all" or "none"."""
    names = [n.strip() for n in text.split(",") if n.strip()]
    if names == ["all"]:
        return "all"
    if names == ["none"]:
        return None
    for name in names:
        if name not in ornik.STAGES:
            raise argparse.ArgumentTypeError(
                f"no stage {name!r} (the stages are {', '.join(ornik.STAGES)}, all, none)"
            )
    return tuple(names) or None


_WINDOW = re.compile(r"\d+(?:[KMG](?:I?B)?)?", re.IGNORECASE)


def _bare_long(parser, argv):
    """--long alone means the default window; a value comes only after '=', as with
    `ornik`, so that `--long SRC OUT` keeps SRC. A window after a bare --long is refused:
    neither its value nor, silently, the source."""
    out = list(argv)
    for i, a in enumerate(out):
        if a == "--":
            break
        if a == "--long":
            after = out[i + 1] if i + 1 < len(out) else ""
            if _WINDOW.fullmatch(after):
                parser.error(
                    f"--long takes a window only as --long={after} (a path named {after}: "
                    f"./{after})"
                )
            out[i] = f"--long={ornik.DEFAULT_WINDOW_LOG}"
    return out


class _NotResume(argparse.Action):
    """-r, which once meant --resume here, while it means recursive for `ornik`."""

    def __call__(self, parser, namespace, values, option_string=None):
        parser.error(
            "-r is not an option: --resume keeps the complete outputs "
            "(tree and restore-tree take whole trees already)"
        )


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _parser():
    common = argparse.ArgumentParser(add_help=False)
    g = common.add_argument_group("cluster")
    g.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a running scheduler, e.g. tcp://host:8786 (else a local cluster)",
    )
    g.add_argument(
        "--workers",
        type=_positive,
        default=2,
        metavar="N",
        help="local cluster: worker processes, one thread each (default 2)",
    )
    g.add_argument(
        "--threads",
        type=int,
        default=1,
        metavar="N",
        help="threads each task codes with; 0 lets the codec choose (default 1)",
    )
    g.add_argument("-q", "--quiet", action="store_true", help="no progress, notes or summary")
    g.add_argument("-f", "--force", action="store_true", help="overwrite existing outputs")
    g.add_argument(
        "--resume",
        action="store_true",
        help="keep existing outputs that are complete and checked, redo the rest",
    )
    g.add_argument("-r", nargs=0, action=_NotResume, help=argparse.SUPPRESS)
    c = argparse.ArgumentParser(add_help=False)
    g = c.add_argument_group("compression")
    g.add_argument(
        "--memory-option",
        "--level",  # the name the first versions of the example used
        dest="memory_option",
        type=int,
        default=5,
        choices=range(10),
        metavar="0..9",
        help="memory option (default 5)",
    )
    g.add_argument("--codec", default=ornik.CODECS[0], choices=ornik.CODECS)
    g.add_argument(
        "--block-size",
        type=_size_arg,
        metavar="SIZE",
        help="content bytes per block, 1M..2047M (default 64M)",
    )
    g.add_argument(
        "--long",
        dest="window_log",
        type=_window_arg,
        default=0,
        metavar="N",
        help="long-range references up to 2^N bytes back (--long=N, N 20..32 or a size such "
        f"as 512M; --long alone: {ornik.DEFAULT_WINDOW_LOG}); default none",
    )
    g.add_argument(
        "--bend",
        dest="bent_references",
        action="store_true",
        default=False,
        help="with --long: references may bend, covering content equal to earlier content "
        "but for scattered bytes (default: exact ones only, as ornik --no-bend)",
    )
    g.add_argument(
        "--no-bend", dest="bent_references", action="store_false", help="exact references only"
    )
    g.add_argument(
        "--coded-sections",
        dest="coded_sections",
        action="store_true",
        default=False,
        help="with --long: arithmetic-code the references' sections, as ornik does "
        "(default: plain numbers)",
    )
    g.add_argument(
        "--no-coded-sections",
        dest="coded_sections",
        action="store_false",
        help="the sections as plain numbers",
    )
    g.add_argument(
        "--stages",
        type=_stages_arg,
        default=None,
        metavar="NAMES",
        help=f"stages to run, comma-separated from {', '.join(ornik.STAGES)}, or all "
        "(default none; ornik runs all)",
    )
    g.add_argument(
        "--no-stages",
        dest="stages",
        action="store_const",
        const=None,
        help="no stages (the default)",
    )

    p = argparse.ArgumentParser(
        prog="python -m ornik.dask",
        description="Compress and restore ornik frames on a Dask cluster.",
    )
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    t = sub.add_parser("tree", parents=[common, c], help="every file of a tree, a frame each")
    t.add_argument("src", metavar="SRC")
    t.add_argument("out", metavar="OUT", help="folder of the mirrored tree of .ornik files")
    f = sub.add_parser("file", parents=[common, c], help="one large file in pieces")
    f.add_argument("src", metavar="BIG")
    f.add_argument("out", metavar="OUT", help="the joined compressed file")
    f.add_argument(
        "--piece-blocks",
        type=_positive,
        default=1,
        metavar="N",
        help="blocks per piece, each piece one task and one frame (default 1)",
    )
    r = sub.add_parser("restore", parents=[common], help="restore a file's frames in parallel")
    r.add_argument("src", metavar="FILE")
    r.add_argument("out", metavar="OUT")
    rt = sub.add_parser("restore-tree", parents=[common], help="restore every .ornik of a tree")
    rt.add_argument("src", metavar="SRC")
    rt.add_argument("out", metavar="OUT", help="folder of the restored tree")
    return p


_CALLS: dict = {
    "tree": (compress_tree, "files"),
    "file": (compress_file, "file"),
    "restore": (restore_file, "file"),
    "restore-tree": (restore_tree, "files"),
}


@contextlib.contextmanager
def _interrupt_reaches_main():
    """Ctrl-C must end the run even when it lands in code that swallows exceptions (a
    garbage-collector callback of the cluster's library prints "Exception ignored" and goes
    on): such a swallowed interrupt is raised again in the main thread, silently. It is
    raised a moment later from another thread, or it would land in the hook and be swallowed
    again."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    hook = sys.unraisablehook
    pending = []

    def reraise(unraisable):
        if issubclass(unraisable.exc_type, KeyboardInterrupt):
            later = threading.Timer(0.05, _thread.interrupt_main)
            later.daemon = True
            later.start()
            pending.append(later)
        else:
            hook(unraisable)

    sys.unraisablehook = reraise
    try:
        yield
    finally:
        sys.unraisablehook = hook
        for later in pending:
            later.cancel()


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: ``python -m ornik.dask tree|file|restore|restore-tree ...``; returns
    the exit status."""
    parser = _parser()
    args = parser.parse_args(_bare_long(parser, sys.argv[1:] if argv is None else argv))
    options = dict(
        client=args.scheduler,
        workers=args.workers,
        threads=args.threads,
        force=args.force,
        resume=args.resume,
        progress=False if args.quiet else None,
    )
    if args.command in ("tree", "file"):
        options.update(
            memory_option=args.memory_option,
            codec=args.codec,
            block_size=args.block_size,
            window_log=args.window_log,
            bent_references=args.bent_references,
            coded_sections=args.coded_sections,
            stages=args.stages,
        )
    if args.command == "file":
        options.update(piece_blocks=args.piece_blocks)
    call, what = _CALLS[args.command]
    # The notes go to standard error as the command's own, and only for this run.
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("ornik.dask: %(message)s"))
    saved = log.level, log.propagate
    log.addHandler(handler)
    log.setLevel(logging.ERROR if args.quiet else logging.WARNING)
    log.propagate = False
    try:
        with _interrupt_reaches_main():
            s = call(args.src, args.out, **options)
    except (RunError, OSError, ImportError) as e:
        print(f"ornik.dask: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # The tasks' outputs appear whole or not at all; the cluster has closed.
        print("ornik.dask: interrupted", file=sys.stderr)
        return 130
    finally:
        log.removeHandler(handler)
        log.setLevel(saved[0])
        log.propagate = saved[1]
    if not args.quiet:
        done = len(s.written) + len(s.kept)
        kept = f" ({len(s.kept)} kept as they were)" if s.kept else ""
        if args.command.startswith("restore"):
            sizes = f"{s.compressed_bytes} -> {s.content_bytes} bytes"
        else:
            sizes = f"{s.content_bytes} -> {s.compressed_bytes} bytes"
        print(f"{done} {what}, {sizes} in {args.out}{kept}")
    return 0

