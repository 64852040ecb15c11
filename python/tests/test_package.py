"""The package's shape: its modules import one way down and take no private names."""

import ast
import re
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "qarnevol"
MODULES = {p.stem for p in PACKAGE.glob("*.py")}


def _imports(module: str):
    """(module imported, names taken from it) for each `from .x import` and
    `from . import x` in `module`, those inside functions included."""
    tree = ast.parse((PACKAGE / f"{module}.py").read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if node.module is None:
                for alias in node.names:
                    yield alias.name, ()
            else:
                yield node.module, tuple(a.name for a in node.names)


def test_imports_go_one_way_down():
    graph = {m: {target for target, _ in _imports(m)} for m in MODULES}
    assert all(t in MODULES for targets in graph.values() for t in targets), graph
    # Depth-first, with the path so far: a module met again on it closes a circle.
    done = set()

    def visit(m, path):
        assert m not in path, f"import circle: {' -> '.join(path + [m])}"
        if m in done:
            return
        for t in sorted(graph[m]):
            visit(t, path + [m])
        done.add(m)

    for m in sorted(MODULES):
        visit(m, [])


def test_no_module_takes_another_modules_private_names():
    taken = [(m, target, name) for m in MODULES for target, names in _imports(m)
             for name in names if name.startswith("_")]
    assert taken == []


def test_the_binding_does_not_import_the_reader():
    # calibrate() and check() take arrays: the file reader (and numpy's use in it) is the
    # command's, and a change there must not reach a program that only calls them.
    graph = {m: {target for target, _ in _imports(m)} for m in MODULES}
    for binding in ("api", "quality"):
        reached, todo = set(), [binding]
        while todo:
            for t in graph[todo.pop()] - reached:
                reached.add(t)
                todo.append(t)
        assert not reached & {"reader", "shaping"}, (binding, sorted(reached))


def test_the_check_catches_a_circle(tmp_path, monkeypatch):
    # The test above would pass on a graph it cannot read: a circle made here must fail.
    for name, text in (("a", "from .b import x\n"), ("b", "def f():\n    from .a import y\n")):
        (tmp_path / f"{name}.py").write_text(text)
    monkeypatch.setattr(sys.modules[__name__], "PACKAGE", tmp_path)
    monkeypatch.setattr(sys.modules[__name__], "MODULES", {"a", "b"})
    try:
        test_imports_go_one_way_down()
    except AssertionError as exc:
        assert "a -> b -> a" in str(exc)
    else:
        raise AssertionError("the circle a -> b -> a was not found")


ROOT = PACKAGE.parent.parent


def test_one_version_everywhere():
    # Hosts, fuzzers and tests write the version as a literal (C has no other way to
    # compare a double's bits): each copy must be the project's.
    import qarnevol
    from qarnevol import program
    project = re.search(r"project\(QARNEVOL VERSION (\S+)", (ROOT / "CMakeLists.txt")
                        .read_text()).group(1)
    pyproject = re.search(r'^version = "([^"]+)"', (PACKAGE.parent / "pyproject.toml")
                          .read_text(), re.M).group(1)
    assert program.PACKAGE_VERSION == pyproject == project
    assert qarnevol.version() == float(project)
    copies = {}
    for pattern in ("tests/consumers/*.c", "tests/win32/*.c", "tests/*.cpp", "fuzz/*.cpp"):
        for path in ROOT.glob(pattern):
            for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                if re.search(r"(?<!con)version", line, re.I):   # not conversions
                    for number in re.findall(r"(?<![\w.])\d+\.\d+(?![\w.])", line):
                        copies.setdefault(number, []).append(path.name)
    assert len({name for names in copies.values() for name in names}) >= 5, copies
    assert set(copies) == {project}, copies


def test_homes_are_the_modules_public_names():
    import importlib

    import qarnevol
    for module, names in qarnevol._HOMES.items():
        exported = set(importlib.import_module(f"qarnevol.{module}").__all__)
        assert set(names) <= exported, (module, set(names) - exported)
