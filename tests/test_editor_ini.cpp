// The editor's round-trip writer against golden files: a file opened and
// written unedited is the same file, and each kind of edit gives exactly the
// expected file.
#include "ini_doc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string slurp(const std::filesystem::path &p)
{
    // Binary mode keeps each "\r\n" as two bytes on every system; text mode on Windows would turn
    // it into "\n" and hide a lost carriage return. A file that can't be opened gives an empty
    // string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::filesystem::path editor_fixtures = std::filesystem::path(TAVU_FIXTURES) / "editor";

bool key_section(const std::string &name)
{
    // Searching backwards from position 0 can match only at the start, so this is a case-sensitive
    // prefix test.
    return name.rfind("Key", 0) == 0;
}

// The index of the section named NAME.
int section_named(const ini_doc &doc, const std::string &name)
{
    // The index counts in the list as it is now, so look it up again after an edit that adds or
    // removes a section. The first match wins if a name occurs twice.
    const auto secs = ini_doc_sections(doc);
    for (size_t i = 0; i < secs.size(); i++)
        if (secs[i].name == name)
            return static_cast<int>(i);
    return -1;
}

TEST(EditorIni, EveryFixtureAndTheExampleComeBackByteForByte)
{
    std::vector<std::filesystem::path> files{TAVU_EXAMPLE_CONFIG};
    for (const auto &dir : {std::filesystem::path(TAVU_FIXTURES) / "config", editor_fixtures})
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".ini")
                files.push_back(e.path());
    // Without this floor, a nearly empty fixture folder would let the loop below pass while
    // checking almost nothing.
    ASSERT_GT(files.size(), 20u);
    for (const auto &f : files) {
        const std::string text = slurp(f);
        const ini_doc doc = ini_doc_parse(text);
        EXPECT_EQ(ini_doc_text(doc), text) << f;
        // The sections cover every line once, in order.
        const auto secs = ini_doc_sections(doc);
        int next = 0;
        for (const ini_section &s : secs) {
            EXPECT_EQ(s.header < 0 ? 0 : s.header, next) << f;
            next = s.end;
        }
        EXPECT_EQ(next, static_cast<int>(doc.lines.size())) << f;
    }
}

TEST(EditorIni, TheExampleKnowsItsRecords)
{
    const ini_doc doc = ini_doc_parse(slurp(TAVU_EXAMPLE_CONFIG));
    const auto secs = ini_doc_sections(doc);
    const int k = section_named(doc, "Key0001");
    // Rules out both -1 (not found) and 0 (the part without a header) before k is used as an
    // index.
    ASSERT_GT(k, 0);
    ASSERT_GE(secs[k].keys.size(), 6u);
    EXPECT_EQ(secs[k].keys[0].key, "mode");
    EXPECT_EQ(secs[k].keys[0].value, "loop");
    EXPECT_EQ(secs[k].keys[1].value, "sim/cockpit/radios/com1_stdby_freq_hz");
}

struct edit_case {
    // A plain function pointer, so the lambdas in the table can't capture. They return void, as
    // ASSERT_TRUE requires; a failed one leaves only the lambda, and the text is still compared.
    const char *base, *expected;
    void (*edit)(ini_doc &);
};

const edit_case edit_cases[] = {
    {"edit_base.ini", "set_field.expected.ini",
     [](ini_doc &d) { ASSERT_TRUE(ini_doc_set(d, section_named(d, "Key0001"), "increment", "25")); }},
    {"edit_base.ini", "add_field.expected.ini",
     [](ini_doc &d) { ASSERT_TRUE(ini_doc_set(d, section_named(d, "Key0003"), "fast_repeat", "3")); }},
    {"edit_base.ini", "remove_field.expected.ini",
     [](ini_doc &d) { ASSERT_TRUE(ini_doc_remove_key(d, section_named(d, "Key0001"), "type")); }},
    {"edit_base.ini", "add_record.expected.ini",
     [](ini_doc &d) {
         EXPECT_GT(ini_doc_add_section(d, "Key0002", {{"mode", "command"}, {"command", "sim/radios/com2_standy_flip"}},
                                       key_section),
                   0);
     }},
    {"edit_base.ini", "remove_record.expected.ini",
     [](ini_doc &d) { ASSERT_TRUE(ini_doc_remove_section(d, section_named(d, "Key0003"))); }},
    {"crlf_base.ini", "crlf_add_record.expected.ini",
     [](ini_doc &d) {
         ini_doc_add_section(d, "Key0006", {{"mode", "command"}, {"command", "sim/b"}}, key_section);
     }},
    {"no_key_section.ini", "no_key_section_add_record.expected.ini",
     [](ini_doc &d) {
         ini_doc_add_section(d, "Key0004", {{"mode", "command"}, {"command", "sim/c"}}, key_section);
     }},
    // The same value written again changes nothing.
    {"edit_base.ini", "edit_base.ini",
     [](ini_doc &d) { ASSERT_TRUE(ini_doc_set(d, section_named(d, "Key0001"), "increment", "100")); }},
};

TEST(EditorIni, EachEditGivesTheExpectedFile)
{
    for (const edit_case &c : edit_cases) {
        // Parsed afresh for each case, so no edit carries over to the next.
        ini_doc doc = ini_doc_parse(slurp(editor_fixtures / c.base));
        c.edit(doc);
        EXPECT_EQ(ini_doc_text(doc), slurp(editor_fixtures / c.expected)) << c.base << " -> " << c.expected;
    }
}

TEST(EditorIni, AValueSetOnAnEmptyKeyAndInACrlfFile)
{
    // The text opens with a header, yet [Key0001] is section 1: index 0 stays with the headerless
    // part, even when it is empty.
    ini_doc doc = ini_doc_parse("[Key0001]\r\nmode =\r\ndataref=sim/x ; note\r\n");
    ASSERT_TRUE(ini_doc_set(doc, 1, "mode", "loop"));
    ASSERT_TRUE(ini_doc_set(doc, 1, "dataref", "sim/y"));
    ASSERT_TRUE(ini_doc_set(doc, 1, "type", "int"));
    // The empty value gains a space after "=", "dataref=" keeps its tight spacing and its note,
    // and the new key goes last as "type = int" with the file's own line ending.
    EXPECT_EQ(ini_doc_text(doc), "[Key0001]\r\nmode = loop\r\ndataref=sim/y ; note\r\ntype = int\r\n");
    // Refusals return false: a section index past the end, a key that isn't there, and removal of
    // the headerless part.
    EXPECT_FALSE(ini_doc_set(doc, 7, "mode", "loop"));
    EXPECT_FALSE(ini_doc_remove_key(doc, 1, "min"));
    EXPECT_FALSE(ini_doc_remove_section(doc, 0));
}

}  // namespace
