/*
 * Runs TemplateSet's Parse and Execute over tables of small templates and compares the exact
 * output or the exact error text. Each table row gets a TemplateSet of its own, so a template
 * parsed for one row can't be seen by another. Failures while parsing and failures while running
 * have separate tables: a row of the second kind has to parse first and may fail only in Execute.
 * Rows that run take their data from TestProps, so a change to a prop there can change what
 * several rows expect.
 */
#include "doctor/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doctor {
namespace {

using testsuite::Props;

// The first argument has to be a list; anything else, Missing included, gives the empty text and
// no error, which the "join missing" row relies on. The separator goes through PrintValue, so any
// Value will do. With {"x", "y"} and ", " the loop adds "x", then ", y".
base::Result<Value> Join(std::span<const Value> args) {
  if (args.size() != 2) return base::Error::New("want 2 args");
  const auto* list = std::get_if<std::vector<std::string>>(&args[0]);
  if (!list) return Value(std::string());
  std::string sep = PrintValue(args[1]);
  std::string out;
  for (size_t i = 0; i < list->size(); ++i) out += (i ? sep : "") + (*list)[i];
  return Value(out);
}

// Carries one prop for each false kind of value (empty text, 0, empty list). Nope is left out on
// purpose, since rows use it to get a Missing. Atoms has twelve entries, a1 to a12, so that its
// length passes the "gt 10" rows while Few, with two, fails them.
Props TestProps() {
  std::vector<std::string> atoms;
  for (int i = 1; i <= 12; ++i) atoms.push_back("a" + std::to_string(i));
  return {{"Name", std::string("unit")},
          {"Empty", std::string()},
          {"Zero", int64_t{0}},
          {"Code", int64_t{42}},
          {"Atoms", atoms},
          {"Few", std::vector<std::string>{"x", "y"}},
          {"None", std::vector<std::string>{}},
          {"Cmd", std::string("run")}};
}

// One row: want is the output in the Constructs table, but the full error message in the two error
// tables.
struct Case {
  const char* name;
  const char* text;
  const char* want;
};

TEST(TemplateTest, Constructs) {
  // Some rows pin down finer rules. "or last" has two false arguments and gives the last one, so 0
  // prints. "range slice" shows that the end index is left out: 0 to 3 gives a1, a2, a3. In "trim
  // after end" the markers remove the white space inside the if, but the newline after the end
  // action has no marker beside it and stays.
  const Case kCases[] = {
      {"text", "plain text\n", "plain text\n"},
      {"prop text", "{{ .Name }}", "unit"},
      {"prop integer", "{{ .Code }}", "42"},
      {"prop list", "{{ .Few }}", "[x y]"},
      {"missing prop", "[{{ .Nope }}]", "[<no value>]"},
      {"join", "{{ join .Few \", \" }}", "x, y"},
      {"join missing", "[{{ join .Nope \", \" }}]", "[]"},
      {"string escapes", "{{ \"a\\\"b\\\\c\" }}", "a\"b\\c"},
      {"braces in a string", "{{ \"}}\" }}", "}}"},
      {"if true", "{{ if .Name }}yes{{ end }}", "yes"},
      {"if empty text", "{{ if .Empty }}yes{{ else }}no{{ end }}", "no"},
      {"if zero", "{{ if .Zero }}yes{{ else }}no{{ end }}", "no"},
      {"if empty list", "{{ if .None }}yes{{ else }}no{{ end }}", "no"},
      {"if missing", "{{ if .Nope }}yes{{ else }}no{{ end }}", "no"},
      {"else if",
       "{{ if eq .Cmd \"discover\" }}d{{ else if eq .Cmd \"run\" }}r{{ else }}o{{ end }}", "r"},
      {"else if falls to else",
       "{{ if eq .Cmd \"a\" }}a{{ else if eq .Cmd \"b\" }}b{{ else }}other{{ end }}", "other"},
      {"eq several", "{{ if eq .Cmd \"x\" \"run\" }}y{{ end }}", "y"},
      {"eq integer", "{{ if eq .Code 42 }}y{{ end }}", "y"},
      {"eq missing", "{{ if eq .Nope \"run\" }}y{{ else }}n{{ end }}", "n"},
      {"gt len", "{{ if gt (len .Atoms) 10 }}many{{ end }}", "many"},
      {"gt len false", "{{ if gt (len .Few) 10 }}many{{ else }}few{{ end }}", "few"},
      {"len missing", "{{ len .Nope }}", "0"},
      {"or first true", "{{ or .Empty .Name }}", "unit"},
      {"or last", "{{ or .Empty .Zero }}", "0"},
      {"range", "{{ range .Few }}- {{ . }}\n{{ end }}", "- x\n- y\n"},
      {"range missing", "[{{ range .Nope }}{{ . }}{{ end }}]", "[]"},
      {"range else", "{{ range .None }}{{ . }}{{ else }}none{{ end }}", "none"},
      {"range slice", "{{ range (slice .Atoms 0 3) }}{{ . }} {{ end }}", "a1 a2 a3 "},
      {"slice one index", "{{ slice .Few 1 }}", "[y]"},
      {"nested if in range",
       "{{ range .Few }}{{ if eq . \"y\" }}Y{{ else }}{{ . }}{{ end }}{{ end }}", "xY"},
      {"trim both sides", "a  \n {{- .Name -}} \n  b", "aunitb"},
      {"trim after end", "{{ if .Name -}}\n  yes\n{{- end }}\n", "yes\n"},
      {"dash without space is a number", "{{-3}}", "-3"},
      {"unclosed brace pair only", "a { b } c", "a { b } c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TemplateSet set({{"join", Join}});
    ASSERT_EQ(set.Parse("t.md", c.text), nullptr);
    // Execute appends, so the output text has to start empty for each row.
    std::string out;
    base::Error err = set.Execute("t.md", TestProps(), &out);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(out, c.want);
  }
}

TEST(TemplateTest, ParseErrorsNameThePageAndLine) {
  const Case kCases[] = {
      {"unclosed action", "a\nb {{ .Name", "p.md:2: unclosed action"},
      {"unknown function", "\n\n{{ nope .Name }}", "p.md:3: function \"nope\" not defined"},
      {"end without if", "x\n{{ end }}", "p.md:2: unexpected {{end}}"},
      {"if without end", "{{ if .A }}\nx\n", "p.md:1: unexpected EOF: {{if}} has no {{end}}"},
      {"range without end", "\n{{ range .A }}", "p.md:2: unexpected EOF: {{range}} has no {{end}}"},
      {"else after else", "{{ if .A }}{{ else }}\n{{ else }}{{ end }}",
       "p.md:2: unexpected {{else}} after {{else}}"},
      {"argument to non-function", "{{ .A .B }}", "p.md:1: can't give argument to non-function A"},
      {"empty action", "{{ }}", "p.md:1: missing value for command"},
      {"unterminated string", "{{ \"abc }}\n", "p.md:1: unterminated quoted string"},
      {"unclosed paren", "{{ len (.A }}", "p.md:1: unclosed left paren"},
      {"unsupported action", "{{ with .A }}{{ end }}", "p.md:1: unsupported action \"with\""},
      {"pipe", "{{ .A | len }}", "p.md:1: unexpected \"|\" in command"},
      {"line after a multi-line action", "{{ if\n.A }}\n{{ end }}{{ end }}",
       "p.md:3: unexpected {{end}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // No functions are passed in, so only the built-ins are known and nope is an undefined name.
    TemplateSet set;
    base::Error err = set.Parse("p.md", c.text);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Message(), c.want);
    // A failed Parse must not leave a template behind under that name.
    EXPECT_FALSE(set.Has("p.md"));
  }
}

// Inside a range the dot is the element, here the text "x", so asking it for .Name fails.
// Comparing a text with an integer is an error, unlike comparing a Missing, which the "eq missing"
// row shows to be just false.
TEST(TemplateTest, ExecutionErrorsNameThePageAndLine) {
  const Case kCases[] = {
      {"slice out of range", "\n{{ range (slice .Few 0 10) }}{{ end }}",
       "p.md:2: error calling slice: index out of range: 10"},
      {"field inside range", "{{ range .Few }}{{ .Name }}{{ end }}",
       "p.md:1: can't evaluate field Name in type string"},
      {"range over a text", "{{ range .Name }}{{ end }}", "p.md:1: range can't iterate over unit"},
      {"compare text and integer", "{{ eq .Name 1 }}",
       "p.md:1: error calling eq: incompatible types for comparison"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TemplateSet set;
    ASSERT_EQ(set.Parse("p.md", c.text), nullptr);
    std::string out;
    base::Error err = set.Execute("p.md", TestProps(), &out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Message(), c.want);
  }
}

// With no page to point at, the message has no "<name>:<line>:" prefix.
TEST(TemplateTest, UnknownTemplate) {
  TemplateSet set;
  std::string out;
  EXPECT_EQ(set.Execute("action/none.md", {}, &out).Message(),
            "no such template \"action/none.md\"");
}

}  // namespace
}  // namespace doctor
