// Cutting parameters in place: quotes, the first '=' after position 0, and
// where the next parameter starts.
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/param_split.h"

namespace {

// One expected cut: the text, the name and value the cut must leave behind (nullopt when no '='
// splits the parameter) and where the returned pointer must land.
struct SplitCase {
    const char* input;
    const char* name;
    std::optional<std::string> value;
    size_t next;  // offset of the result in the input
};

// Lets gtest label a failing case by its quoted input rather than by the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '\'' << c.input << '\''; }

class CutNextParameter : public testing::TestWithParam<SplitCase> {};

TEST_P(CutNextParameter, SplitsNameAndValue) {
    const SplitCase& c = GetParam();
    // Exactly sized, so that a sanitizer sees any access outside the text.
    std::vector<char> text(c.input, c.input + strlen(c.input) + 1);
    char* name = nullptr;
    // Seeded with a non-null pointer so that the cases expecting no value show the call really
    // stores nullptr instead of leaving the slot as it was.
    char* value = reinterpret_cast<char*>(1);
    char* next = cut_next_parameter(text.data(), &name, &value);

    EXPECT_STREQ(name, c.name);
    if (c.value) {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), *c.value);
    } else {
        EXPECT_EQ(value, nullptr);
    }
    // Blanks after a parameter are consumed: for "efi=novamap,debug  video=x" the value ends at 17
    // and the result is 19, the 'v' behind both blanks.
    EXPECT_EQ(next - text.data(), static_cast<ptrdiff_t>(c.next));
}

// The rows pin the rules. An '=' at position 0 never splits; only the first later one does. A
// quote that opens the name or the value is dropped, and so is a quote that then ends the
// parameter. Other quotes stay but still keep blanks inside the parameter. An unclosed quote runs
// to the end. Tab, CR, LF and the byte 0xA0 all end a parameter, even when 0xA0 follows a UTF-8
// lead byte. Empty text gives an empty name and no progress.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutNextParameter,
    testing::Values(SplitCase{"nokaslr quiet", "nokaslr", std::nullopt, 8},
                    SplitCase{"efi=novamap,debug  video=x", "efi", "novamap,debug", 19},
                    SplitCase{"a=\"b c\" d", "a", "b c", 8},
                    SplitCase{"\"a b\" c", "a b", std::nullopt, 6},
                    SplitCase{"=x", "=x", std::nullopt, 2},
                    SplitCase{"a=b=c", "a", "b=c", 5},
                    SplitCase{"a=", "a", "", 2},
                    SplitCase{"\"", "", std::nullopt, 1},
                    SplitCase{"\"\"", "", std::nullopt, 2},
                    SplitCase{"\"a b\"=c", "a b\"", "c", 7},
                    SplitCase{"a=b\"c d\"", "a", "b\"c d\"", 8},
                    SplitCase{"\"a=b\"", "a", "b", 5},
                    SplitCase{"a=\"", "a", "", 3},
                    SplitCase{"a=\"\"", "a", "", 4},
                    SplitCase{"a=\"b", "a", "b", 4},
                    SplitCase{"\"a b", "a b", std::nullopt, 4},
                    SplitCase{"==", "=", "", 2},
                    SplitCase{"a\tb", "a", std::nullopt, 2},
                    SplitCase{"x \r\n\xA0 y", "x", std::nullopt, 6},
                    SplitCase{"a\xC3\xA0" "b", "a\xC3", std::nullopt, 3},
                    SplitCase{"a\"b c\"d e", "a\"b c\"d", std::nullopt, 8},
                    SplitCase{"", "", std::nullopt, 0}));

// The scanner's walk: every parameter of a line, in order, through the
// in-place cuts.
TEST(CutNextParameter, WalksAWholeLine) {
    // Leading blanks are skipped once before the loop. From then on, each cut returns the start of
    // the next parameter or the terminator, which ends the loop. The quoted "quiet" comes back
    // bare, the tabs separate like blanks, and "--" is an ordinary parameter.
    char line[] = "  root=/dev/vda \"quiet\" efi=\"novamap,debug\"\t\tvideo=efifb:auto -- x";
    std::vector<std::string> seen;
    for (char* p = skip_blanks(line); *p;) {
        char *name, *value;
        p = cut_next_parameter(p, &name, &value);
        seen.push_back(std::string(name) + (value ? "=" + std::string(value) : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"root=/dev/vda", "quiet", "efi=novamap,debug", "video=efifb:auto",
                                              "--", "x"}));
}

}  // namespace
