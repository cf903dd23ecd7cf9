#!/usr/bin/env python3
"""The code-shape check: first on small fixtures, where its scans must find each function's true
lines whatever the code's braces hide in strings, comments and initialisers; then on this checkout.
Argument: the checkout's root."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True  # nothing written into the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_shape  # noqa: E402

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")


def body(n, line="    x += 1;"):
    return "\n".join([line] * n)


def c_function(name, lines):
    """A C++ function of exactly `lines` lines, signature and closing brace included."""
    return "int %s(int x) {\n%s\n    return x;\n}\n" % (name, body(lines - 3))


# (what, C++ source, the functions found as (name, first line, last line))
C_CASES = [
    ("one function", "int F() {\n  return 1;\n}\n", [("F", 1, 3)]),
    ("braces in strings, characters and comments",
     'void F() {\n  const char* a = "{";  // }\n  char b = \'}\';\n  /* { */ char c = \'\\\'\';\n}\n'
     "int G() { return '{'; }\n",
     [("F", 1, 5), ("G", 6, 6)]),
    ("raw strings", 'const char* F() {\n  return R"x(})" {)x";\n}\nint G() { return 0; }\n', [("F", 1, 3), ("G", 4, 4)]),
    ("digit separators before a character literal",
     "long F() {\n  return 1'000'000 + '{';\n}\n", [("F", 1, 3)]),
    ("preprocessor lines", "#define OPEN {\n#if 1\nint F() {\n#else\nint F(int) {\n#endif\n  return 0;\n}\n",
     None),
    ("members of a class, access specifiers, nested types and data",
     "class A : public B<A> {\npublic:\n  A() = default;\n  int Get() const { return v_; }\n"
     "  enum class E { X, Y };\n  struct In {\n    void Do() noexcept {\n    }\n  };\nprivate:\n"
     "  int v_{3};\n  int w_[2] = {1, 2};\n};\n",
     [("Get", 4, 4), ("Do", 7, 8)]),
    ("a constructor's initialiser list with braces",
     "struct S {\n  S(int a) : a_{a}, b_(a), c_{} {\n    a_++;\n  }\n  int a_, b_, c_;\n};\n"
     "S::S() : a_(1), c_{2} {}\n",
     [("S", 2, 4), ("S::S", 7, 7)]),
    ("namespaces, extern \"C\" and templates",
     'namespace a::b {\nnamespace {\ntemplate <class T>\nT Id(T t) {\n  return t;\n}\n}  // namespace\n}\n'
     'extern "C" {\nint __stdcall Entry(void*) { return 1; }\n}\n',
     [("Id", 3, 6), ("Entry", 10, 10)]),
    ("tables and initialised objects are no functions; lambdas at namespace scope are",
     "constexpr int kTable[3] = {\n  1,\n  2,\n  3,\n};\nconstexpr Row kRow{\"a\", {1, 2}};\n"
     "auto kLambda = [](int x) {\n  return x;\n};\nconst std::string kTag = [] {\n  return std::string();\n}();\n",
     [("kLambda", 7, 9), ("kTag", 10, 12)]),
    ("lambdas and blocks inside a function belong to it",
     "void F() {\n  auto g = [](int x) {\n    return x;\n  };\n  if (g(1)) {\n  }\n}\n", [("F", 1, 7)]),
    ("operators and trailing return types",
     "bool operator==(const A& a, const A& b) {\n  return true;\n}\n"
     "auto G() -> std::vector<int> {\n  return {};\n}\nint A::operator()(int x) const {\n  return x;\n}\n",
     [("operator==", 1, 3), ("G", 4, 6), ("A::operator()", 7, 9)]),
]


class Scans(unittest.TestCase):
    def test_c_functions_are_found_with_their_lines(self):
        for what, source, expected in C_CASES:
            with self.subTest(what):
                found = code_shape.c_functions(source)
                if expected is None:  # only the span matters: one function, #else line or not
                    self.assertEqual([(f[1], f[2]) for f in found], [(3, 8)])
                else:
                    self.assertEqual(found, expected)

    def test_braces_that_do_not_pair_are_a_fault_not_a_pass(self):
        for source in ("int F() {\n  return 1;\n", "int F() {\n}\n}\n"):
            with self.subTest(source):
                faults = code_shape.faults("a.cpp", "c", source)
                self.assertEqual(len(faults), 1)
                self.assertIn("cannot be scanned", faults[0])

    def test_python_shell_and_cmake_functions(self):
        python = "@decorated\ndef f():\n    def g():\n        pass\n    return g\n\nclass K:\n    def m(self):\n" \
                 "        return 1\n"
        shell = "f() {\n  echo {\n  if true; then\n    :\n  fi\n}\ng() { echo one-line; }\n  h() (\n    exit 0\n  )\n"
        cmake = "function(add_plugin name)\n  message(${name})\nendfunction()\nmacro(m)\nendmacro()\n"
        self.assertEqual(sorted(code_shape.python_functions(python)), [("f", 1, 5), ("g", 3, 4), ("m", 8, 9)])
        self.assertEqual(code_shape.shell_functions(shell), [("f", 1, 6), ("g", 7, 7), ("h", 8, 10)])
        self.assertEqual(code_shape.cmake_functions(cmake), [("add_plugin", 1, 3), ("m", 4, 5)])


class Limits(unittest.TestCase):
    def test_a_function_of_81_lines_is_a_fault_and_of_80_is_not(self):
        cases = [
            ("a.cpp", "c", lambda n: c_function("long", n)),
            ("a.py", "python", lambda n: "def long():\n%s\n" % body(n - 1, "    x = 1")),
            ("a.sh", "shell", lambda n: "long() {\n%s\n}\n" % body(n - 2, "  echo")),
            ("CMakeLists.txt", "cmake", lambda n: "function(long)\n%s\nendfunction()\n" % body(n - 2, "  set(a)")),
        ]
        for path, kind, make in cases:
            with self.subTest(kind):
                self.assertEqual(code_shape.faults(path, kind, make(80)), [])
                faults = code_shape.faults(path, kind, make(81))
                self.assertEqual(len(faults), 1)
                self.assertRegex(faults[0], r"^%s:1: .*long is 81 lines" % path.replace(".", r"\."))

    def test_a_file_of_401_lines_is_a_fault_and_of_400_is_not(self):
        for ending in ("\n", ""):
            with self.subTest(ending=repr(ending)):
                self.assertEqual(code_shape.faults("a.h", "c", "//\n" * 399 + "//" + ending), [])
                self.assertEqual(code_shape.faults("a.h", "c", "//\n" * 400 + "//" + ending),
                                 ["a.h: 401 lines (at most 400)"])


class Tree(unittest.TestCase):
    """Which files of a checkout are product code: a small git repository with a planted long function."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_only_product_code_is_checked(self):
        long = c_function("Long", 81)
        for path in ("tests/a.cpp", "bench/a.cpp", "docs/a.cpp", "samples/a.cpp", "build/a.cpp", "lib/gen.cpp",
                     "README.md", "notes.txt"):
            self.write(path, ("// Generated by a tool; do not edit.\n" if "gen" in path else "") + long)
        self.write(".gitignore", "build/\n")
        self.write("host/long.cpp", long)        # added to git below
        self.write("scripts/tool", "#!/usr/bin/env bash\nlong() {\n%s\n}\n" % body(80, "  echo"))  # untracked
        self.write("host/fine.cpp", c_function("Short", 80))
        if shutil.which("git"):
            subprocess.run(["git", "init", "-q", self.root], check=True)
            subprocess.run(["git", "-C", self.root, "add", "host/long.cpp", ".gitignore"], check=True)
        faults = code_shape.check(self.root)
        self.assertEqual(faults, ["host/long.cpp:1: Long is 81 lines (at most 80)",
                                  "scripts/tool:2: long is 82 lines (at most 80)"])


class Checkout(unittest.TestCase):
    def test_no_product_file_or_function_is_too_long(self):
        faults = code_shape.check(ROOT)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


if __name__ == "__main__":
    unittest.main(verbosity=2)
