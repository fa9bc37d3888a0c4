/*
 * Tests the TXmlNode parser and writer, the entity helpers, and the ZXML packed container. Dump
 * renders a tree as one compact string, so each parse case compares against a single expected
 * text. Other tests write a tree and parse it back, walk the attribute and child iterators, and
 * check that plain files, packed files, raw packed bytes and pack entries give the same tree.
 * Damaged containers and deep nesting must yield an empty or bounded result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core_test_util.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/pack.h"
#include "files/paths.h"
#include "files/zxml.h"

namespace {

// A compact picture of a tree: name[attr=value(q) ...]{text}(children)
std::string Dump(const TXmlNode& n) {
  // Attributes print in stored order with (q) on quoted values; text prints only when its length
  // is nonzero.
  std::string s = n.GetName().CStr();
  for (const auto& a : n.Attributes()) s += std::string(" ") + a.name.CStr() + "=" + a.value.CStr() + (a.quoted ? "(q)" : "");
  if (n.GetTextLength()) s += std::string("{") + n.GetText().CStr() + "}";
  // Children print recursively and comma-separated, so a document node shows as its empty name
  // followed by its top-level children in parentheses.
  if (n.ChildCount()) {
    s += "(";
    for (size_t i = 0; i < n.ChildCount(); ++i) s += (i ? "," : "") + Dump(*n.ChildAt(i));
    s += ")";
  }
  return s;
}

// Parses into a fresh node, so every result starts with the document's empty name.
std::string Parse(const std::string& text) {
  TXmlNode doc;
  doc.ParseString(text.data(), static_cast<int>(text.size()));
  return Dump(doc);
}

struct ParseCase {
  const char* name;
  const char* xml;
  const char* tree;
};

class XmlParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParseTest, Table) { EXPECT_EQ(Parse(GetParam().xml), GetParam().tree) << GetParam().xml; }

// Runs of whitespace in text collapse to one space, and = becomes its own token. Quote marks in
// text are dropped while their content stays literal, and text on both sides of a child joins with
// a space. A mismatched close tag still closes the open element, and elements left open are closed
// at the end. A close tag at the top level ends parsing, so later elements are ignored.
// Declarations, comments and doctypes become children named by their opening tag, and single
// quotes are ordinary characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParseTest,
    ::testing::Values(
        ParseCase{"Attributes", "<a x=\"1 2\" y=3>hello   world</a>", "(a x=1 2(q) y=3{hello world})"},
        ParseCase{"EqualsIsAToken", "<a>x=y</a>", "(a{x = y})"},
        ParseCase{"EscapedMarkupIsText", "<a>&lt;b&gt;</a>", "(a{<b>})"},
        ParseCase{"EmptyElementThenPair", "<a><b/><c></c></a>", "(a(b,c))"},
        ParseCase{"EmptyElementWithAttribute", "<a><b k=v/></a>", "(a(b k=v))"},
        ParseCase{"MismatchedCloseStillCloses", "<a><b>t</x>u</a>", "(a{u}(b{t}))"},
        ParseCase{"Declaration", "<?xml version=\"1.0\"?><settings/>", "(?xml version=1.0(q),settings)"},
        ParseCase{"CommentAndDoctype", "<!DOCTYPE html><!-- note --><r>1</r>", "(!DOCTYPE,!--,r{1})"},
        ParseCase{"QuotedTextDropsQuotes", "<a>say \"a <b> c\" now</a>", "(a{say a <b> c now})"},
        ParseCase{"TextAroundChildrenJoins", "<a>one<b/>two</a>", "(a{one two}(b))"},
        ParseCase{"SingleQuoteIsOrdinary", "<a k='v'/>", "(a k='v')"},
        ParseCase{"Utf8Text", "<a>caf\xC3\xA9 \xE2\x82\xAC</a>", "(a{caf\xC3\xA9 \xE2\x82\xAC})"},
        ParseCase{"UnclosedAtEnd", "<a><b>text", "(a(b{text}))"},
        ParseCase{"TopLevelCloseEndsDocument", "<a/></x><b/>", "(a)"},
        ParseCase{"EmptyQuotedValue", "<a k=\"\"/>", "(a k=(q))"},
        ParseCase{"TruncatedUtf8AtEnd", "<a>x\xE2", "(a{x\xE2\xFF\xFF})"}),
    [](const auto& info) { return std::string(info.param.name); });

// XmlUnescape rewrites the token in place and updates length. &#321; gives A like &#65;, since 321
// is 256 + 65 and only the low byte is kept. Unknown or unterminated entities stay as written, and
// atStart is set only when the token begins with a recognised entity.
TEST(XmlTest, EntityTable) {
  struct Case { std::string in; std::string out; bool atStart; };
  for (const auto& c : {Case{"&#65;", "A", true}, Case{"&#x41;", std::string(1, '\0'), true},
                        Case{"a&amp;b", "a&b", false}, Case{"&quot;&apos;&gt;", "\"'>", true},
                        Case{"&unknown;", "&unknown;", false}, Case{"&#321;", "A", true},
                        Case{"&#65", "&#65", false}, Case{"x&", "x&", false}, Case{"&lt", "&lt", false}}) {
    str token(c.in.data(), static_cast<int>(c.in.size()));
    int length = token.Length();
    bool atStart = false;
    XmlUnescape(token, length, &atStart);
    EXPECT_EQ(std::string(token.CStr(), static_cast<size_t>(length)), c.out) << c.in;
    EXPECT_EQ(atStart, c.atStart) << c.in;
  }
  // The markup characters are written as named entities, while newline and the bytes 195 and 169
  // of é become decimal references, one per byte.
  EXPECT_EQ(std::string(XmlEscape("a<b>&\"'\n\xC3\xA9").CStr()), "a&lt;b&gt;&amp;&quot;&apos;&#10;&#195;&#169;");
}

// ToString puts each attribute on its own line, four spaces deeper than its element. It quotes
// values set by SetAttribute but not the one added with false, and an element without content
// still gets a separate close tag. Parsing the output back restores the escaped values and the
// quoted flag.
TEST(XmlTest, WriteLayoutAndRoundTrip) {
  TXmlNode root("settings");
  root.SetAttribute("name", "Ren\xC3\xA9" "e & <co>");
  root.AddAttribute("raw", "7", false);
  TXmlNode* child = root.AddChild("item");
  child->SetAttributeInt("count", -12);
  // The count 10 covers every byte, é taking two.
  child->AddText("caf\xC3\xA9 line", 10);
  root.AddChild("empty");
  str text = root.ToString();
  EXPECT_EQ(std::string(text.CStr()),
            "<settings\n    name=\"Ren&#195;&#169;e &amp; &lt;co&gt;\"\n    raw=7>\n"
            "    <item\n        count=\"-12\">\n    caf&#195;&#169; line\n    </item>\n"
            "    <empty>\n    </empty>\n</settings>\n");
  TXmlNode back;
  back.ParseString(text);
  // The parsed output's only top-level child is settings, since ToString writes no declaration.
  ASSERT_EQ(back.ChildCount(), 1u);
  TXmlNode* s = back.ChildAt(0);
  bool quoted = false;
  EXPECT_EQ(std::string(s->GetAttribute("name", &quoted).CStr()), "Ren\xC3\xA9" "e & <co>");
  EXPECT_TRUE(quoted);
  EXPECT_EQ(std::string(s->GetAttribute("raw", &quoted).CStr()), "7");
  EXPECT_FALSE(quoted);
  EXPECT_EQ(std::string(s->FindChild("item")->GetText().CStr()), "caf\xC3\xA9 line");
  EXPECT_EQ(s->FindChild("item")->GetAttribute("count").ToInt(), -12);
  EXPECT_NE(s->FindChild("empty"), nullptr);
  EXPECT_EQ(s->FindChild("Empty"), nullptr) << "names are case-sensitive";
  // A long document grows past the first size hint and is written whole.
  for (int i = 0; i < 300; ++i) root.AddChild("filler")->SetAttributeInt("i", i);
  str big = root.ToString();
  EXPECT_GT(big.Length(), 4096);
  EXPECT_EQ(std::string(big.CStr()).substr(big.Length() - 12), "</settings>\n");
  EXPECT_EQ(root.ToString().Length(), big.Length());
}

// SetAttribute changes the first attribute of that name instead of adding one, so the second "a"
// keeps 2 and the count stays 2. Each iterator is reset first, walks in insertion order and
// returns false past the end.
TEST(XmlTest, IteratorsAndSetAttribute) {
  TXmlNode n("n");
  n.AddAttribute("a", "1", false);
  n.AddAttribute("a", "2", false);
  n.SetAttribute("a", "3");
  EXPECT_EQ(n.Attributes().size(), 2u);
  EXPECT_EQ(std::string(n.GetAttribute("a").CStr()), "3");
  EXPECT_EQ(std::string(n.GetAttribute("missing").CStr()), "");
  str name, value;
  n.ResetAttributeIterator();
  ASSERT_TRUE(n.NextAttribute(&name, &value));
  EXPECT_EQ(std::string(value.CStr()), "3");
  ASSERT_TRUE(n.NextAttribute(&name, &value));
  EXPECT_EQ(std::string(value.CStr()), "2");
  EXPECT_FALSE(n.NextAttribute(&name, &value));
  n.AddChild("x");
  n.AddChild("y");
  TXmlNode* child = nullptr;
  n.ResetChildIterator();
  ASSERT_TRUE(n.NextChild(&name, &child));
  EXPECT_EQ(std::string(name.CStr()), "x");
  ASSERT_TRUE(n.NextChild(&name, &child));
  EXPECT_EQ(child->GetName(), str("y"));
  EXPECT_FALSE(n.NextChild(&name, &child));
}

// One settings document is read as a plain file, a packed file, packed bytes passed to
// ParseString, and pack entries. All must give identical trees, so packed content is recognised
// even under an .xml name. Entries are found by name with or without the assets/ prefix, and a
// missing file leaves no children.
TEST(XmlTest, ZxmlAndPlainGiveTheSameTree) {
  coretest::TempWorld w;
  std::string plain = "<?xml version=\"1.0\"?>\n<settings>\n  <game>Marrowby</game>\n  <locale>en</locale>\n</settings>\n";
  std::string packed = ZxmlPack(plain.data(), plain.size());
  w.Put("assets/settings.xml", plain);
  w.Put("assets/settings.zxml", packed);
  TXmlNode a, b, c;
  a.LoadFile("::assets/settings.xml");
  b.LoadFile("::assets/settings.zxml");
  c.ParseString(packed.data(), static_cast<int>(packed.size()));
  EXPECT_EQ(Dump(a), "(?xml version=1.0(q),settings(game{Marrowby},locale{en}))");
  EXPECT_EQ(Dump(a), Dump(b));
  EXPECT_EQ(Dump(a), Dump(c));
  // The same documents read from pack entries, by their short names.
  w.Put("assets/p.qvp", coretest::MakePack({{"plain.xml", plain}, {"packed.xml", packed}}));
  MountPack(GetPathTable(), "::assets/p.qvp");
  TXmlNode d, e;
  d.LoadFile("plain.xml");
  e.LoadFile("assets/packed.xml");
  EXPECT_EQ(Dump(a), Dump(d));
  EXPECT_EQ(Dump(a), Dump(e));
  TXmlNode missing;
  missing.LoadFile("nothing.xml");
  EXPECT_EQ(missing.ChildCount(), 0u);
}

#ifdef ZXMLPACK_EXE
// Runs the packer on a file with CRLF line ends. Its output must begin with the ZXML magic and
// load to the same tree as the plain file.
TEST(XmlTest, PackerOutputLoadsLikeThePlainFile) {
  coretest::TempWorld w;
  w.Put("assets/settings.xml", "<settings>\r\n  <game>Marrowby</game>\r\n  <hiscorelocal>1</hiscorelocal>\r\n</settings>\r\n");
  std::string cmd = std::string(ZXMLPACK_EXE) + " " + w.Path("assets/settings.xml") + " " + w.Path("assets/packed.xml");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(coretest::ReadFile(w.Path("assets/packed.xml")).substr(0, 4), "ZXML");
  TXmlNode a, b;
  a.LoadFile("::assets/settings.xml");
  b.LoadFile("::assets/packed.xml");
  EXPECT_EQ(Dump(a), "(settings(game{Marrowby},hiscorelocal{1}))");
  EXPECT_EQ(Dump(a), Dump(b));
}
#endif

// Each damaged container is copied to a heap block of its exact size and must parse to no
// children. As the logged 67108864 from 0x04 in byte 11 shows, bytes 8 to 11 hold the declared
// size with byte 11 highest, so 0x10 there claims 256 MiB and 3 in byte 8 understates it.
TEST(XmlTest, DamagedZxmlContainers) {
  coretest::LogCapture log;
  std::string plain = "<a>text</a>";
  std::string packed = ZxmlPack(plain.data(), plain.size());
  struct Case { const char* name; std::string data; };
  std::string oversized = packed;
  oversized[8] = oversized[9] = oversized[10] = '\0';
  oversized[11] = '\x10';  // claims 256 MiB
  std::string corrupt = packed;
  corrupt[14] = static_cast<char>(corrupt[14] ^ 0x5A);
  std::string understated = packed;
  understated[8] = 3;  // inflating needs more room than declared
  // A small container claiming 64 MiB: more than its bytes can inflate to.
  std::string claim = ZxmlPack(std::string(1300, 'x').data(), 1300);
  claim[8] = claim[9] = claim[10] = '\0';
  claim[11] = '\x04';
  std::string afterStream = packed;  // the declared size covers bytes behind the stream's end
  afterStream += "junk";
  afterStream[4] = static_cast<char>(afterStream[4] + 4);
  const Case cases[] = {{"header only", packed.substr(0, 12)},
                        {"cut stream", packed.substr(0, packed.size() - 4)},
                        {"too short", packed.substr(0, 7)},
                        {"oversized", oversized},
                        {"corrupt", corrupt},
                        {"understated", understated},
                        {"bytes after the container", packed + "junk"},
                        {"bytes after the stream", afterStream},
                        {"claim beyond deflate's ratio", claim}};
  for (const auto& c : cases) {
    TXmlNode doc;
    // Exactly the container's bytes on the heap, so any over-read is caught.
    std::unique_ptr<char[]> buf(new char[c.data.size()]);
    std::memcpy(buf.get(), c.data.data(), c.data.size());
    doc.ParseString(buf.get(), static_cast<int>(c.data.size()));
    EXPECT_EQ(doc.ChildCount(), 0u) << c.name;
  }
  // The first check pins the declared-size rejection, since 1300 input bytes cannot inflate to 64
  // MiB. The other two pin trailing junk, reported both when it lies inside the stated length and
  // when it lies after the container.
  EXPECT_TRUE(log.Contains("ZXML: declared size 67108864 cannot come from"));
  EXPECT_TRUE(log.Contains("ZXML: bytes follow the end of the packed stream"));
  EXPECT_TRUE(log.Contains("ZXML: 4 bytes follow the packed stream"));
}

// A ratio above 500 confirms the input nears deflate's limit, so the size check must accept it
// while still rejecting the 64 MiB claim above.
TEST(XmlTest, ZxmlNearDeflatesLargestRatioUnpacks) {
  // A megabyte of one byte packs close to deflate's largest ratio and must still be accepted.
  std::string text = "<a>" + std::string(1 << 20, 'z') + "</a>";
  std::string packed = ZxmlPack(text.data(), text.size());
  ASSERT_GT(text.size() / packed.size(), 500u);
  std::string out;
  ASSERT_TRUE(ZxmlUnpack(packed.data(), packed.size(), out));
  EXPECT_EQ(out, text);
}

// Five thousand unclosed <a> tags nest inside each other. Parsing must finish with one top-level
// child, as the open elements are closed at the end of input.
TEST(XmlTest, DeepNestingDoesNotExhaustTheStack) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  TXmlNode doc;
  doc.ParseString(deep.data(), static_cast<int>(deep.size()));
  EXPECT_EQ(doc.ChildCount(), 1u);
}

}  // namespace
