#include "settings/simple_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

using test::TempFolder;

std::string MessageOf(const std::string& text) {
  TSimpleXML xml;
  try {
    xml.LoadFromString(text);
  } catch (const ESimpleXMLError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SimpleXMLTest, WritesTheSettingsLayout) {
  TSimpleXML xml;
  xml.Root().SetName("Configuration");
  TSimpleXMLElem& section = xml.Root().Items().Add("Hoofdscherm");
  section.Items().Add("FormVersion").SetIntValue(0);
  section.Items().Add("xPaswoordSQL_Text");
  EXPECT_EQ(xml.SaveToString(),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<Configuration>\r\n"
            "  <Hoofdscherm>\r\n"
            "    <FormVersion>0</FormVersion>\r\n"
            "    <xPaswoordSQL_Text/>\r\n"
            "  </Hoofdscherm>\r\n"
            "</Configuration>\r\n");
}

TEST(SimpleXMLTest, WritesEveryKindOfItem) {
  TSimpleXML xml;
  auto header = std::make_unique<TSimpleXMLElemHeader>();
  header->Encoding = "";
  header->Standalone = true;
  xml.Prolog().Add(std::move(header));
  auto sheet = std::make_unique<TSimpleXMLElemSheet>();
  sheet->Properties().Add("href", "a.xsl");
  xml.Prolog().Add(std::move(sheet));
  xml.Prolog().Add(std::make_unique<TSimpleXMLElemDocType>("", "r [<!ENTITY x \"y\">]"));
  xml.Root().SetName("r");
  xml.Root().SetNameSpace("ns");
  xml.Root().Properties().Add("a", "1\"2");
  xml.Root().Items().AddComment(" c ");
  xml.Root().Items().AddCData("<raw & 'kept'>");
  xml.Root().Items().AddText("t&t");
  xml.Root().Items().AddText("");  // an empty text node writes nothing
  xml.SetIndentString("\t");
  const std::string expected =
      "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
      "<?xml-stylesheet href=\"a.xsl\"?>\r\n"
      "<!DOCTYPE r [<!ENTITY x \"y\">]>\r\n"
      // Text beside other items: on one line, so no layout joins the text.
      "<ns:r a=\"1&quot;2\"><!-- c --><![CDATA[<raw & 'kept'>]]>t&amp;t</ns:r>\r\n";
  EXPECT_EQ(xml.SaveToString(), expected);

  // Read back, every item is there again; the text is the element's value.
  TSimpleXML again;
  again.LoadFromString(expected);
  ASSERT_EQ(again.Prolog().Count(), 3);
  EXPECT_TRUE(again.Prolog().Header()->Standalone);
  EXPECT_EQ(again.Prolog().Item(1).Properties().Value("href"), "a.xsl");
  EXPECT_EQ(again.Prolog().Item(2).Value(), "r [<!ENTITY x \"y\">]");
  EXPECT_EQ(again.Root().FullName(), "ns:r");
  EXPECT_EQ(again.Root().Properties().Value("A"), "1\"2");
  const TSimpleXMLElems& items = again.Root().Items();
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Item(0).Value(), " c ");
  EXPECT_EQ(items.Item(1).Value(), "<raw & 'kept'>");
  EXPECT_EQ(again.Root().Value(), "t&t");
  EXPECT_EQ(again.SaveToString(), expected.substr(0, expected.find("<ns:r")) +
                                      "<ns:r a=\"1&quot;2\">t&amp;t<!-- c --><![CDATA[<raw & 'kept'>]]></ns:r>\r\n");

  xml.SetOptions(sxoDoNotSaveProlog);  // no indentation, no encoding either
  xml.Root().Items().Delete(2);
  EXPECT_EQ(xml.SaveToString(), "<ns:r a=\"1\"2\">\r\n<!-- c -->\r\n<![CDATA[<raw & 'kept'>]]>\r\n</ns:r>\r\n");
}

TEST(SimpleXMLTest, EncodingOptions) {
  const std::string text = "a<b & 'c' \"d\" >\xE2\x82\xAC\xC3\xA9";  // ... euro, e-acute
  const struct {
    TSimpleXMLOptions options;
    const char* encoded;
  } cases[] = {
      {sxoAutoEncodeValue | sxoAutoEncodeEntity, "a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;&#x20AC;\xC3\xA9"},
      {sxoAutoEncodeEntity, "a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;\xE2\x82\xAC\xC3\xA9"},
      {0, "a<b & 'c' \"d\" >\xE2\x82\xAC\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleXMLEncode(text, c.options), c.encoded) << c.options;
    EXPECT_EQ(SimpleXMLDecode(c.encoded, c.options), text) << c.options;
  }
  // References: decimal and hexadecimal above zero; anything else stays.
  const std::pair<const char*, const char*> decoded[] = {
      {"&#65;&#x42;&#x0043;", "ABC"},
      {"&#0; &#x; &#xZZ; &#65 &unknown; & &amp", "&#0; &#x; &#xZZ; &#65 &unknown; & &amp"},
      {"&#x110000;&#xD800;&#99999999999;", "&#x110000;&#xD800;&#99999999999;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(SimpleXMLDecode(in, sxoAutoEncodeValue), out) << in;
  EXPECT_EQ(SimpleXMLDecode("&#65;&amp;", sxoAutoEncodeEntity), "&#65;&");
}

TEST(SimpleXMLTest, FileEncodingBothWays) {
  TempFolder folder;
  TSimpleXML xml;
  xml.Root().SetName("r");
  xml.Root().Items().Add("v", "a<b & 'c'");
  xml.Root().Items().Add("w", "\xE2\x82\xAC \xC3\xA9");      // euro, e-acute
  xml.Root().Items().Add("x", "\xC5\x82 \xF0\x9F\x98\x80");  // l-stroke and an emoji: not in the code page
  xml.SaveToFile(folder.Path("a.xml"));
  EXPECT_EQ(folder.Read("a.xml"),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<r>\r\n"
            "  <v>a&lt;b &amp; &apos;c&apos;</v>\r\n"
            "  <w>&#x20AC; \xE9</w>\r\n"
            "  <x>&#x142; &#x1F600;</x>\r\n"
            "</r>\r\n");
  TSimpleXML back;
  back.LoadFromFile(folder.Path("a.xml"));
  EXPECT_EQ(back.FileName(), folder.Path("a.xml"));
  EXPECT_EQ(back.Root().Items().Value("v"), "a<b & 'c'");
  EXPECT_EQ(back.Root().Items().Value("w"), "\xE2\x82\xAC \xC3\xA9");
  EXPECT_EQ(back.Root().Items().Value("x"), "\xC5\x82 \xF0\x9F\x98\x80");
}

TEST(SimpleXMLTest, ByteOrderMarksChooseTheEncoding) {
  TempFolder folder;
  // UTF-8 with a mark, as another tool saves it: read as UTF-8, written back
  // in the code page without the mark.
  folder.Write("utf8.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r><v>\xC3\xA9</v></r>");
  TSimpleXML xml;
  xml.LoadFromFile(folder.Path("utf8.xml"));
  EXPECT_EQ(xml.Root().Items().Value("v"), "\xC3\xA9");
  ASSERT_NE(xml.Prolog().Header(), nullptr);
  EXPECT_EQ(xml.Prolog().Header()->Encoding, "utf-8");  // kept, not used for decoding
  // The file is saved in the code page, so its declaration must say so.
  xml.SaveToFile(folder.Path("utf8.xml"));
  EXPECT_EQ(folder.Read("utf8.xml"),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<r>\r\n  <v>\xE9</v>\r\n</r>\r\n");
  EXPECT_EQ(xml.SaveToString().substr(0, 38), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  for (const char* name : {"UTF-16", "ucs-2", ""}) {  // no name means UTF-8 to other readers
    xml.Prolog().Header()->Encoding = name;
    EXPECT_EQ(xml.SaveToStream().substr(0, 43), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>") << name;
  }
  xml.Prolog().Header()->Encoding = "windows-1252";  // a single-byte name is the writer's choice to keep
  EXPECT_EQ(xml.SaveToStream().substr(0, 45), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");

  xml.LoadFromStream(std::string("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 18));
  EXPECT_EQ(xml.Root().Value(), "\xC3\xA9");
  xml.LoadFromStream("<r>\x80\xE9</r>");  // no mark: the code page
  EXPECT_EQ(xml.Root().Value(), "\xE2\x82\xAC\xC3\xA9");
}

// What the reader accepts comes back the same from what the writer made of
// it: names the code page cannot hold, a quote in the declaration, a value
// beside a comment.
TEST(SimpleXMLTest, EverythingReadIsWrittenSoItReadsTheSame) {
  const struct {
    const char* name;
    std::string file;        // bytes as stored
    std::string value;       // of element <v>, UTF-8
    std::string savedStart;  // the saved file begins so
  } cases[] = {
      // euro and trade mark signs in names of a code-page file: the code page holds them
      {"code-page names",
       "<r><\x80\x99 \x99"
       "a='1'><v>x</v></\x80\x99></r>",
       "x", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>"},
      // A-macron is in no code page: the file becomes UTF-8
      {"UTF-8 names", "\xEF\xBB\xBF<r><\xC4\x80 \xC4\x80='1'><v>x</v></\xC4\x80></r>", "x",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"quote in the declaration", "<?xml version='1.0\"' encoding='a\"b'?><r><v>x</v></r>", "x",
       "<?xml version=\"1.0&quot;\" encoding=\"a&quot;b\"?>"},
      {"comment beside the value", "<r><v>smtp.a.nl<!-- old: smtp.b.nl --></v></r>", "smtp.a.nl", "<?xml"},
      {"comment before the value", "<r><v><!-- old -->smtp.a.nl</v></r>", "smtp.a.nl", "<?xml"},
      {"blanks beside a comment", "<r><v>&#x20;&#x9;<!-- c --></v></r>", " \t", "<?xml"},
      {"value beside a child element", "<r><v>smtp.a.nl<port>21</port></v></r>", "smtp.a.nl", "<?xml"},
      {"blanks beside a child element", "<r><v>&#x20;<port>21</port></v></r>", " ", "<?xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSimpleXML first;
    ASSERT_NO_THROW(first.LoadFromStream(c.file));
    TSimpleXMLElem* section = &first.Root();
    while (section->Items().Count() > 0 && section->Items().Item(0).Kind() == TSimpleXMLElemKind::Classic &&
           !section->Items().ItemNamed("v"))
      section = &section->Items().Item(0);
    ASSERT_NE(section->Items().ItemNamed("v"), nullptr);
    EXPECT_EQ(section->Items().Value("v"), c.value);
    const std::string saved = first.SaveToStream();
    EXPECT_EQ(saved.substr(0, c.savedStart.size()), c.savedStart);
    TSimpleXML second;
    ASSERT_NO_THROW(second.LoadFromStream(saved)) << saved;
    EXPECT_EQ(second.SaveToStream(), saved);
  }
  // Without encoding options the quote is kept by the other kind of quotes.
  TSimpleXML plain;
  plain.SetOptions(0);
  plain.LoadFromString("<?xml version='1.0\"'?><r/>");
  const std::string saved = plain.SaveToString();
  EXPECT_EQ(saved.substr(0, 22), "<?xml version='1.0\"'?>");
  TSimpleXML back;
  back.SetOptions(0);
  back.LoadFromString(saved);
  EXPECT_EQ(back.Prolog().Header()->Version, "1.0\"");
}

// A value typed over one that a comment sat beside is saved.
TEST(SimpleXMLTest, NewValueBesideACommentIsSaved) {
  TSimpleXML xml;
  xml.LoadFromString("<r><v>smtp.a.nl<!-- old: smtp.b.nl --></v></r>");
  xml.Root().Items().ItemNamed("v")->SetValue("smtp.c.nl");
  TSimpleXML back;
  back.LoadFromStream(xml.SaveToStream());
  EXPECT_EQ(back.Root().Items().Value("v"), "smtp.c.nl");
  ASSERT_EQ(back.Root().Items().ItemNamed("v")->Items().Count(), 1);
  EXPECT_EQ(back.Root().Items().ItemNamed("v")->Items().Item(0).Value(), " old: smtp.b.nl ");
}

TEST(SimpleXMLTest, ReadingElementsTextAndValues) {
  TSimpleXML xml;
  xml.LoadFromString(
      "<?xml version='1.0'?>\n<!-- before -->\n<Configuration>\n"
      "  <hoofdscherm a = 'x' ns:b=\"&lt;\">\n"
      "    <Empty></Empty><Short/><Blank>  </Blank>\n"
      "    <Mixed>one<!--c-->two<b/></Mixed>\n"
      "    <Data><![CDATA[<&>]]></Data>\n"
      "    <Multi>line1\r\nline2</Multi>\n"
      "    <n>1</n><n>2</n><N>3</N>\n"
      "  </hoofdscherm>\n"
      "</Configuration>trailing text is ignored");
  EXPECT_EQ(xml.Prolog().Count(), 2);
  EXPECT_EQ(xml.Prolog().Header()->Encoding, "");
  EXPECT_EQ(xml.Prolog().Item(1).Value(), " before ");
  EXPECT_EQ(xml.Root().Name(), "Configuration");

  TSimpleXMLElem* section = xml.Root().Items().ItemNamed("Hoofdscherm");  // letter case ignored
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->Name(), "hoofdscherm");
  EXPECT_EQ(section->Value(), "");
  EXPECT_EQ(section->Properties().Value("a"), "x");
  ASSERT_NE(section->Properties().ItemNamed("b"), nullptr);
  EXPECT_EQ(section->Properties().ItemNamed("b")->NameSpace, "ns");
  EXPECT_EQ(section->Properties().ItemNamed("b")->Value, "<");

  TSimpleXMLElems& items = section->Items();
  for (const char* name : {"Empty", "Short"}) {
    EXPECT_EQ(items.ItemNamed(name)->Value(), "") << name;
    EXPECT_EQ(items.ItemNamed(name)->Items().Count(), 0) << name;
  }
  EXPECT_EQ(items.Value("Blank"), "  ");
  EXPECT_EQ(items.Value("Data"), "");
  ASSERT_EQ(items.ItemNamed("Data")->Items().Count(), 1);
  EXPECT_EQ(items.ItemNamed("Data")->Items().Item(0).Kind(), TSimpleXMLElemKind::CData);
  EXPECT_EQ(items.ItemNamed("Data")->Items().Item(0).Value(), "<&>");
  // Beside a child element, the text right after the start tag is the
  // value (the writer puts a value there); later text stays text.
  const TSimpleXMLElems& mixed = items.ItemNamed("Mixed")->Items();
  ASSERT_EQ(mixed.Count(), 3);
  EXPECT_EQ(mixed.Item(0).Kind(), TSimpleXMLElemKind::Comment);
  EXPECT_EQ(mixed.Item(1).Kind(), TSimpleXMLElemKind::Text);
  EXPECT_EQ(mixed.Item(1).Value(), "two");
  EXPECT_EQ(items.ItemNamed("Mixed")->Value(), "one");
  EXPECT_EQ(items.Value("Multi"), "line1\r\nline2");

  TSimpleXMLNamedElems ns = items.NamedElems("n");
  ASSERT_EQ(ns.Count(), 3);
  EXPECT_EQ(ns.Item(2).Value(), "3");
  EXPECT_TRUE(items.Delete("N"));
  EXPECT_EQ(items.NamedElems("n").Item(0).Value(), "2");

  EXPECT_EQ(items.ItemNamed("missing"), nullptr);
  xml.SetOptions(xml.Options() | sxoAutoCreate);
  TSimpleXMLElem* created = items.ItemNamed("missing");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(&items.Item(items.Count() - 1), created);
}

TEST(SimpleXMLTest, TrimsLeadingTextWhitespaceOnRequest) {
  TSimpleXML xml;
  xml.SetOptions(xml.Options() | sxoTrimPrecedingTextWhitespace);
  xml.LoadFromString("<r><a>  x </a><b>   </b></r>");
  EXPECT_EQ(xml.Root().Items().Value("a"), "x ");
  EXPECT_EQ(xml.Root().Items().Value("b"), "");
}

TEST(SimpleXMLTest, ValueConversions) {
  const struct {
    const char* text;
    int32_t intValue;
    bool boolValue;
  } cases[] = {
      {"0", 0, false},
      {"42", 42, true},
      {"-7", -7, true},
      {"  12", 12, true},
      {"abc", -1, false},
      {"", -1, false},
      {"TrUe", -1, true},
      {"FALSE", -1, false},
      {"12x", -1, false},
      {"4294967297", 1, true},
      {"99999999999999999999", -1, false},
      {"yes", -1, false},
  };
  for (const auto& c : cases) {
    TSimpleXMLElemClassic e("e", c.text);
    EXPECT_EQ(e.IntValue(), c.intValue) << c.text;
    EXPECT_EQ(e.BoolValue(), c.boolValue) << c.text;
  }
  TSimpleXMLElemClassic e("e");
  e.SetIntValue(-12);
  EXPECT_EQ(e.Value(), "-12");
}

TEST(SimpleXMLTest, EveryErrorMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"text<r/>", "Invalid Document: Unexpected text in file prolog"},
      {"<?pi?><r/>", "Invalid Document: Unexpected text in file prolog"},
      {"<?xml version=\"1.0\" ><r/>", "Invalid Header: expected \"?>\" but found \"><\""},
      {"<?xml version=\"1.0\"", "Invalid Comment: Unexpected end of data"},
      {"<?xml version=\"1.0", "Invalid Comment: Unexpected end of data"},
      {"<!-- open", "Invalid Comment: Unexpected end of data"},
      {"<!-x--><r/>", "Invalid Comment: expected \"<!--\" but found \"<!-x\""},
      {"<!-- a -- b --><r/>", "Invalid Comment: \"--\" not allowed inside comments"},
      {"<r><![CDAT[x]]></r>", "Invalid CDATA: expected \"<![CDATA[\" but found \"<![CDAT[x\""},
      {"<r><![CDATA[x</r>", "Invalid CDATA: Unexpected end of data"},
      {"<?xml-stylesheet href='a' ><r/>", "Invalid Stylesheet: expected \"?>\" but found \"><\""},
      {"<?xml-stylesheet href='a'", "Invalid Stylesheet: Unexpected end of data"},
      {"", "Invalid XML Element: Expected beginning of tag but \"\" found"},
      {"<1r/>", "Invalid XML Element: malformed tag found (no valid name)"},
      {"<r><:x/></r>", "Invalid XML Element: malformed tag found (no valid name)"},
      {"<r/x>", "Invalid XML Element: Expected end of tag but \"x\" found"},
      {"<r=1>", "Invalid XML Element: Expected end of tag but \"=\" found"},
      {"<r a='1'?>", "Invalid XML Element: Expected end of tag but \"?\" found"},
      {"<r><a></b></r>", "Invalid XML Element: Erroneous end of tag, expecting </a> but </b> found"},
      {"<x:r></r>", "Invalid XML Element: Erroneous end of tag, expecting </x:r> but </r> found"},
      {"<r><a>", "Invalid XML Element: Erroneous end of tag, expecting </a> but </> found"},
      {"<r></r x>", "Invalid XML Element: Expected end of tag but \"x\" found"},
      {"<r a='1' %>", "Invalid XML Element: Unexpected character in property declaration (\"%\" found)"},
      {"<r a b='1'>", "Invalid XML Element: Unexpected character in property declaration (\"b\" found)"},
      {"<r a=1>",
       "Invalid XML Element: Unexpected character in property declaration. Expecting \" or ' but \"1\"  found"},
      {"<r a=\xC3\xA9>",
       "Invalid XML Element: Unexpected character in property declaration. Expecting \" or ' but \"\xC3\xA9\"  found"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(MessageOf(text), message) << text;
}

TEST(SimpleXMLTest, AnErrorSaysWhereItWasFound) {
  struct Case {
    const char* text;
    int line, column;
  } cases[] = {
      {"<r a='1' %>", 1, 10},
      {"<r>\n  <a>\n  </b>\n</r>", 3, 3},  // the wrong end tag as a whole
      {"<?xml version=\"1.0\"?>\r\n<r>\r\n<1/>", 3, 2},
      // Columns count characters: the two-byte "\xC3\xA9" is one.
      {"<r \xC3\xA9='x' a=\xC3\xA9>", 1, 12},
  };
  for (const Case& c : cases) {
    TSimpleXML xml;
    try {
      xml.LoadFromString(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ESimpleXMLError& e) {
      EXPECT_EQ(e.Line(), c.line) << c.text << ": " << e.what();
      EXPECT_EQ(e.Column(), c.column) << c.text << ": " << e.what();
    }
  }
}

TEST(SimpleXMLTest, WhatWasReadBeforeAnErrorStays) {
  TSimpleXML xml;
  EXPECT_THROW(xml.LoadFromString("<r><a>1</a><b>2</c></r>"), ESimpleXMLError);
  EXPECT_EQ(xml.Root().Name(), "r");
  EXPECT_EQ(xml.Root().Items().Value("a"), "1");
  // A new load starts from an empty document.
  xml.LoadFromString("<s/>");
  EXPECT_EQ(xml.Root().Name(), "s");
  EXPECT_EQ(xml.Root().Items().Count(), 0);
}

TEST(SimpleXMLTest, HostileInputNeitherCrashesNorRecurses) {
  // Nesting deeper than the reader accepts is an error, not a stack overflow.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  TSimpleXML xml;
  xml.LoadFromString(nested(kSimpleXMLMaxDepth));
  // Loaded whole: one "a" inside the other down to the deepest, which holds the text.
  const TSimpleXMLElem* elem = &xml.Root();
  for (int level = 1; level < kSimpleXMLMaxDepth; ++level) {
    ASSERT_EQ(elem->Name(), "a") << level;
    ASSERT_EQ(elem->Items().Count(), 1) << level;
    elem = &elem->Items().Item(0);
  }
  EXPECT_EQ(elem->Name(), "a");
  EXPECT_EQ(elem->Items().Count(), 0);
  EXPECT_EQ(elem->Value(), "x");
  EXPECT_EQ(MessageOf(nested(kSimpleXMLMaxDepth + 1)),
            "Invalid XML Element: elements nested deeper than " + std::to_string(kSimpleXMLMaxDepth) + " levels");
  EXPECT_THROW(xml.LoadFromString(nested(1000000)), ESimpleXMLError);

  // A document built deeper in memory is written and destroyed without recursion.
  {
    TSimpleXML deep;
    deep.SetOptions(sxoDoNotSaveProlog);
    TSimpleXMLElem* e = &deep.Root();
    e->SetName("a");
    for (int i = 1; i < 300000; ++i) e = &e->Items().Add("a");
    e->SetValue("x");
    EXPECT_EQ(deep.SaveToString().size(), 300000u * 11 - 1);
  }

  // Truncated at every point: an error, never a crash.
  const std::string small = "<?xml version=\"1.0\"?><r a='1'><!--c--><b><![CDATA[x]]></b>t&amp;</r>";
  for (std::size_t n = 0; n < small.size(); ++n)
    EXPECT_THROW(xml.LoadFromString(small.substr(0, n)), ESimpleXMLError) << n;

  // Huge attributes, NUL bytes and malformed UTF-8 are just data.
  const std::string huge(4 << 20, 'v');
  xml.LoadFromString("<r a='" + huge + "'>" + std::string("\0\xFF\xC3", 3) + "</r>");
  EXPECT_EQ(xml.Root().Properties().Value("a").size(), huge.size());
  EXPECT_EQ(xml.Root().Value(), std::string("\0\xFF\xC3", 3));
  xml.LoadFromStream("\xEF\xBB\xBF<r>\xFF\xFE</r>");
  EXPECT_EQ(xml.Root().Value(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_THROW(xml.LoadFromStream(std::string("<r\0/>", 5)), ESimpleXMLError);
}

TEST(SimpleXMLTest, FileErrorsCarryTheSystemText) {
  TempFolder folder;
  TSimpleXML xml;
  if (const auto e = test::Caught<EFileError>([&] { xml.LoadFromFile(folder.Path("missing.xml")); })) {
    EXPECT_EQ(std::string(e->what()),
              "Cannot open file \"" + folder.Path("missing.xml") + "\". No such file or directory");
  }
  // A folder cannot be read as a file, not even by a privileged user.
  EXPECT_THROW(xml.LoadFromFile(folder.Path()), EFileError);
  folder.Write("plain", "x");
  if (const auto e = test::Caught<EFileError>([&] { xml.SaveToFile(folder.Path("plain/a.xml")); })) {
    EXPECT_EQ(std::string(e->what()), "Cannot create file \"" + folder.Path("plain/a.xml") + "\". Not a directory");
  }
}

}  // namespace
}  // namespace ridola
