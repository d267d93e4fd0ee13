// The picture library's readers of what the web sends, on texts: feeds (their
// shapes, encodings, faults and the picture each item gives, and real feeds
// in tests/feeds), pages, a wiki's API answers, URLs, and the settings'
// sizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "feed.h"
#include "htmlpage.h"
#include "settings.h"
#include "weburl.h"
#include "wikiapi.h"

namespace {

using Kind = FeedRead::Kind;
using Items = std::vector<std::pair<std::string, std::string>>;  // picture, page

const std::string kFeedUrl = "https://feeds.example/x/feed";

// What a feed gave, as the tables write it.
struct Read {
  // The defaults make kNotFeed and kRefused just a kind with zero items and no pictures. Feed()
  // copies items and pictures whatever the kind, so a refusal equals kRefused only when it also
  // gives nothing.
  Kind kind = Kind::kNotFeed;
  // items counts every item or entry read, with or without a picture; pictures holds only those
  // that gave one. Pictures(8, ...) with five pairs means three of the eight items were passed
  // over.
  std::size_t items = 0;
  Items pictures{};
  // The defaulted comparison takes kind, count and pairs in order, so a row also fixes the order
  // of the feed's pictures.
  bool operator==(const Read&) const = default;
};

// gtest finds this PrintTo by argument lookup and uses it in failure messages: the kind, the
// count, then one "picture | page" line each.
void PrintTo(const Read& read, std::ostream* out) {
  *out << (read.kind == Kind::kFeed ? "a feed" : read.kind == Kind::kRefused ? "refused" : "not a feed") << " of "
       << read.items << " items:";
  for (const auto& [picture, page] : read.pictures) *out << "\n  " << picture << " | " << page;
}

// kNotFeed and kRefused name the two failing kinds for the tables.
const Read kNotFeed{Kind::kNotFeed};
const Read kRefused{Kind::kRefused};
// A row's expected read: kFeed, the number of items seen, and the (picture, page) pairs taken, in
// feed order.
Read Pictures(std::size_t items, Items pictures) { return {Kind::kFeed, items, std::move(pictures)}; }

// ParseFeed runs with an RSS media type and kFeedUrl unless the caller gives others; the result is
// flattened to a Read so rows compare with ==.
Read Feed(std::string_view text, std::string_view content_type = "application/rss+xml",
          const std::string& url = kFeedUrl) {
  const FeedRead read = ParseFeed(text, content_type, url);
  Read out{read.kind, read.items};
  for (const PictureLink& item : read.pictures) out.pictures.emplace_back(item.picture, item.page);
  return out;
}

// An RSS 2.0 document with the Media RSS and content namespaces declared. channel_link comes
// before the items; passing "" gives a channel with no link, which the rows for items that have no
// page use.
std::string Rss(const std::string& items, const std::string& channel_link = "<link>https://site.example/</link>") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>t</title>)" +
         channel_link + items + "</channel></rss>";
}

std::string Atom(const std::string& entries) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
<title>t</title><link href="https://site.example/atom-home"/><link rel="self" href="https://feeds.example/self"/>)" +
         entries + "</feed>";
}

std::string Enclosure(const std::string& name) {
  return "<enclosure url=\"https://img.example/" + name + "\" type=\"image/jpeg\"/>";
}

// A feed whose one item holds elements down to `depth` levels in all.
std::string NestedRss(int depth) {
  // Levels 1 to 3 are rss, channel and item, so nesting starts at level 4 and depth - 3 x elements
  // are added. NestedRss(5) holds "<x><x></x></x>"; NestedRss(kMaxFeedDepth) reaches the bound
  // exactly.
  std::string open, close;
  // close is built by prepending, so the end tags close the x elements in reverse order.
  for (int level = 4; level <= depth; ++level) open += "<x>", close = "</x>" + close;
  return Rss("<item><link>https://site.example/a</link>" + Enclosure("a.jpg") + open + close + "</item>");
}

// A row for the feed tables: a label, the feed text, and the Read it must give with the default
// media type and kFeedUrl.
struct FeedCase {
  const char* what;
  std::string text;
  Read expected;
};

TEST(FeedReader, TakesThePictureOfEachItemWithItsPage) {
  // Rows show that a type decides when one is given, read case-blind and without parameters: e.png
  // typed image/jpeg is kept, and image/webp is kept, while DNG, SVG and audio are passed over.
  // With no type, the name's ending decides, case-blind and before any query. Pages are resolved
  // like pictures: "&#233;" in a link comes out as "%c3%a9". A javascript: page gives way to the
  // channel's link, and a missing one as well. Pictures off http(s), data: URLs included, give
  // nothing, yet their items still count.
  const FeedCase cases[] = {
      {"RSS enclosures: every photo format kept but raw files, other types passed over",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="https://img.example/a.jpg" length="9" type="image/jpeg"/></item>
              <item><link>https://site.example/b</link><enclosure url="https://img.example/b.mp3" type="audio/mpeg"/></item>
              <item><link>https://site.example/c</link><enclosure url="https://img.example/c.png" type="image/png"/></item>
              <item><link>https://site.example/d</link><enclosure url="https://img.example/d" type=" Image/JPEG; q=1"/></item>
              <item><link>https://site.example/e</link><enclosure url="https://img.example/e.png" type="image/jpeg"/></item>
              <item><link>https://site.example/f</link><enclosure url="https://img.example/f" type="image/webp"/></item>
              <item><link>https://site.example/g</link><enclosure url="https://img.example/g.dng" type="image/x-adobe-dng"/></item>
              <item><link>https://site.example/h</link><enclosure url="https://img.example/h.svg" type="image/svg+xml"/></item>)"),
       Pictures(8, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://img.example/c.png", "https://site.example/c"},
                    {"https://img.example/d", "https://site.example/d"},
                    {"https://img.example/e.png", "https://site.example/e"},
                    {"https://img.example/f", "https://site.example/f"}})},
      {"no type: the name decides",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="https://img.example/a.JPEG?size=large"/></item>
              <item><link>https://site.example/b</link><enclosure url="https://img.example/b.gif"/></item>
              <item><link>https://site.example/c</link><media:content url="https://img.example/c.jfif"/></item>
              <item><link>https://site.example/d</link><media:content url="https://img.example/d.HEIC"/></item>
              <item><link>https://site.example/e</link><enclosure url="https://img.example/e.nef"/></item>
              <item><link>https://site.example/f</link><enclosure url="https://img.example/f.pdf"/></item>)"),
       Pictures(6, {{"https://img.example/a.JPEG?size=large", "https://site.example/a"},
                    {"https://img.example/b.gif", "https://site.example/b"},
                    {"https://img.example/c.jfif", "https://site.example/c"},
                    {"https://img.example/d.HEIC", "https://site.example/d"}})},
      {"the Media RSS namespace without its trailing slash, or not declared at all",
       R"(<rss version="2.0" xmlns:m="http://search.yahoo.com/mrss"><channel><item><link>https://site.example/a</link>
            <m:content url="https://img.example/a.jpg" type="image/jpeg"/></item>
            <item><link>https://site.example/b</link><media:content url="https://img.example/b.jpg" medium="image"/></item>
          </channel></rss>)",
       Pictures(2, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://img.example/b.jpg", "https://site.example/b"}})},
      {"URLs resolved against the feed: relative, protocol-relative, entity-encoded, blanks around",
       Rss(R"(<item><link>
                 ../page?a=1&amp;b=2
              </link><enclosure url="img/a b.jpg" type="image/jpeg"/></item>
              <item><link>//other.example/p</link><enclosure url="//cdn.example/%C3%A9.jpg" type="image/jpeg"/></item>
              <item><link>https://site.example/&#233;</link><enclosure url="/root.jpg?x=1&amp;y=2" type="image/jpeg"/></item>)"),
       Pictures(3, {{"https://feeds.example/x/img/a%20b.jpg", "https://feeds.example/page?a=1&b=2"},
                    {"https://cdn.example/%C3%A9.jpg", "https://other.example/p"},
                    {"https://feeds.example/root.jpg?x=1&y=2", "https://site.example/%c3%a9"}})},
      {"an item without a page link: the channel's, else the picture itself",
       Rss("<item>" + Enclosure("a.jpg") + "</item><item><link>javascript:alert(1)</link>" + Enclosure("b.jpg") +
           "</item>"),
       Pictures(2, {{"https://img.example/a.jpg", "https://site.example/"},
                    {"https://img.example/b.jpg", "https://site.example/"}})},
      {"no channel link either", Rss("<item>" + Enclosure("a.jpg") + "</item>", ""),
       Pictures(1, {{"https://img.example/a.jpg", "https://img.example/a.jpg"}})},
      {"pictures off http(s) are passed over",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="file:///etc/passwd" type="image/jpeg"/></item>
              <item><link>https://site.example/b</link><enclosure url="ftp://img.example/b.jpg" type="image/jpeg"/></item>
              <item><link>https://site.example/c</link><enclosure url="data:image/jpeg;base64,/9j/" type="image/jpeg"/></item>
              <item><description>&lt;img src="data:image/jpeg;base64,/9j/"&gt;&lt;img src="javascript:x.jpg"&gt;</description></item>)"),
       Pictures(4, {})},
      {"Atom: enclosure links, the alternate link (rel or none) as the page",
       Atom(R"(<entry><title>a</title><link href="https://site.example/a"/>
                 <link rel="enclosure" type="image/jpeg" href="https://img.example/a.jpg"/></entry>
               <entry><link rel="enclosure" type="image/jpeg" href="b.jpg"/><link rel="related" href="https://x.example/"/>
                 <link rel="alternate" type="text/html" href="/b"/></entry>
               <entry><link href="https://site.example/c"/><link rel="enclosure" type="image/png" href="https://img.example/c.png"/></entry>
               <entry><link rel="enclosure" type="image/jpeg" href="https://img.example/d.jpg"/></entry>
               <entry><link href="https://site.example/e"/><media:content url="https://img.example/e.jpg" type="image/jpeg"/></entry>)"),
       Pictures(5, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://feeds.example/x/b.jpg", "https://feeds.example/b"},
                    {"https://img.example/c.png", "https://site.example/c"},
                    {"https://img.example/d.jpg", "https://site.example/atom-home"},
                    {"https://img.example/e.jpg", "https://site.example/e"}})},
      {"a doctype without entity declarations is read",
       R"(<?xml version="1.0"?><!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" "http://my.netscape.com/publish/formats/rss-0.91.dtd">
          <rss version="0.91"><channel><item><link>https://site.example/a</link><enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       Pictures(1, {{"https://img.example/a.jpg", "https://site.example/a"}})},
      {"an empty feed", Rss(""), Pictures(0, {})},
      {"nested as deep as a feed may be", NestedRss(kMaxFeedDepth),
       Pictures(1, {{"https://img.example/a.jpg", "https://site.example/a"}})},
      {"nested deeper", NestedRss(kMaxFeedDepth + 1), kRefused},
      {"HTML where a feed was expected",
       "<!DOCTYPE html><html><head><title>x</title></head><body><p>Not here<br></body></html>", kNotFeed},
      {"XHTML: well-formed, but no feed",
       R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><a href="a.jpg">a</a></body></html>)", kNotFeed},
      {"Atom's feed element outside Atom's namespace", R"(<feed><entry><link href="https://site.example/a"/></entry></feed>)",
       kNotFeed},
      {"not XML at all", "\xFF\xD8\xFF\xE0 JFIF", kNotFeed},
      {"empty", "", kNotFeed},
      {"billion laughs",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
          <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
          <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
          <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>
          <rss version="2.0"><channel><item><link>https://site.example/&h;</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       kRefused},
      {"an external entity naming a local file",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
          <rss version="2.0"><channel><item><link>https://site.example/&secret;</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       kRefused},
      {"an external parameter entity",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY % ext SYSTEM "file:///etc/hostname"> %ext;]>
          <rss version="2.0"><channel><item><link>https://site.example/a</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       kRefused},
      {"an unparsed entity",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!NOTATION jpeg SYSTEM "image/jpeg"><!ENTITY pic SYSTEM "file:///etc/hostname" NDATA jpeg>]>
          <rss version="2.0"><channel><item><link>https://site.example/a</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       kRefused},
  };
  // Each row runs under its own SCOPED_TRACE, so a failure names the row that caused it.
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Feed(c.text), c.expected);
  }
}

TEST(FeedReader, ReadsEveryCommonShapeAndItsBases) {
  const FeedCase cases[] = {
      {"RSS 0.92, its enclosure", R"(<rss version="0.92"><channel><link>https://site.example/</link>
          <item><title>a</title><enclosure url="https://img.example/a.jpg" length="1" type="image/jpeg"/></item></channel></rss>)",
       Pictures(1, {{"https://img.example/a.jpg", "https://site.example/"}})},
      {"RSS 2.0 in an old default namespace of its own",
       R"(<rss version="2.0" xmlns="http://backend.userland.com/rss2"><channel><item><link>https://site.example/a</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       Pictures(1, {{"https://img.example/a.jpg", "https://site.example/a"}})},
      {"RSS 1.0: items beside the channel; mod_enclosure, content:encoded and Media RSS",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
             xmlns:enc="http://purl.oclc.org/net/rss_2.0/enc#" xmlns:content="http://purl.org/rss/1.0/modules/content/"
             xmlns:media="http://search.yahoo.com/mrss/">
          <channel rdf:about="https://site.example/rss"><link>https://site.example/</link>
            <items><rdf:Seq><rdf:li rdf:resource="https://site.example/a"/></rdf:Seq></items></channel>
          <item rdf:about="https://site.example/a"><link>https://site.example/a</link>
            <enc:enclosure rdf:resource="https://img.example/a.jpg" enc:type="image/jpeg" enc:length="1"/></item>
          <item rdf:about="https://site.example/b"><link>https://site.example/b</link>
            <content:encoded><![CDATA[<p><img src="/b.jpg"></p>]]></content:encoded></item>
          <item rdf:about="https://site.example/c"><media:content url="https://img.example/c.jpg" medium="image"/></item>
          <image rdf:about="https://img.example/logo.jpg"><url>https://img.example/logo.jpg</url></image>
        </rdf:RDF>)",
       Pictures(3, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://feeds.example/b.jpg", "https://site.example/b"},
                    {"https://img.example/c.jpg", "https://site.example/"}})},
      {"RSS 0.90",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://my.netscape.com/rdf/simple/0.9/">
          <channel><title>t</title><link>https://site.example/</link></channel>
          <item><title>a</title><link>https://site.example/a</link><description>&lt;img src="a.jpg"&gt;</description></item>
        </rdf:RDF>)",
       Pictures(1, {{"https://feeds.example/x/a.jpg", "https://site.example/a"}})},
      {"RDF that is no RSS", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
          xmlns="http://example.org/other#"><item><link>https://site.example/a</link></item></rdf:RDF>)",
       Pictures(0, {})},
      {"Atom 0.3: the alternate link, escaped HTML and inline XHTML content",
       R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><link rel="alternate" type="text/html" href="https://site.example/"/>
          <entry><link rel="alternate" type="text/html" href="https://site.example/a"/>
            <content type="text/html" mode="escaped">&lt;img src="https://img.example/a.jpg"&gt;</content></entry>
          <entry><content type="application/xhtml+xml"><div xmlns="http://www.w3.org/1999/xhtml"><img src="https://img.example/b.jpg"/></div></content></entry>
          <entry><content type="image/jpeg" mode="base64">/9j/4AAQ</content></entry>
        </feed>)",
       Pictures(3, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://img.example/b.jpg", "https://site.example/"}})},
      {"Atom 1.0 content: HTML and XHTML read, text not",
       Atom(R"(<entry><link href="https://site.example/a"/><content type="html">&lt;p&gt;&lt;img src="https://img.example/a.jpg"&gt;</content></entry>
               <entry><link href="https://site.example/b"/><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p><img src="https://img.example/b.jpg"/></p></div></content></entry>
               <entry><link href="https://site.example/c"/><content>&lt;img src="https://img.example/c.jpg"&gt;</content></entry>)"),
       Pictures(3, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://img.example/b.jpg", "https://site.example/b"}})},
      {"xml:base on the channel and the item: relative links and pictures",
       R"(<rss version="2.0"><channel xml:base="https://base.example/feed/"><link>home</link>
          <item xml:base="https://other.example/dir/"><link>page</link><enclosure url="a.jpg" type="image/jpeg"/></item>
          <item><link>page</link><enclosure url="b.jpg" type="image/jpeg"/></item>
          <item><enclosure url="c.jpg" type="image/jpeg"/></item></channel></rss>)",
       Pictures(3, {{"https://other.example/dir/a.jpg", "https://other.example/dir/page"},
                    {"https://base.example/feed/b.jpg", "https://base.example/feed/page"},
                    {"https://base.example/feed/c.jpg", "https://base.example/feed/home"}})},
      {"Atom: nested relative bases, a base on the link itself, an unsafe one passed over",
       R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://site.example/blog/">
          <entry xml:base="2024/"><link xml:base="posts/" href="a/"/><link rel="enclosure" type="image/jpeg" href="a.jpg"/></entry>
          <entry xml:base="javascript:alert(1)//"><link href="b/"/><link rel="enclosure" type="image/jpeg" href="b.jpg"/></entry>
          <entry><link href="c/"/><content type="html" xml:base="https://cdn.example/c/">&lt;img src="c.jpg"&gt;</content></entry>
        </feed>)",
       Pictures(3, {{"https://site.example/blog/2024/a.jpg", "https://site.example/blog/2024/posts/a/"},
                    {"https://site.example/blog/b.jpg", "https://site.example/blog/b/"},
                    {"https://cdn.example/c/c.jpg", "https://site.example/blog/c/"}})},
      {"a guid as the page: a permalink, said or not, when the item has no link",
       Rss(R"(<item><guid isPermaLink="true">https://site.example/a</guid>)" + Enclosure("a.jpg") + R"(</item>
              <item><guid>https://site.example/b</guid>)" + Enclosure("b.jpg") + R"(</item>
              <item><guid isPermaLink="false">https://site.example/c</guid>)" + Enclosure("c.jpg") + R"(</item>
              <item><guid>tag:site.example,2024:d</guid>)" + Enclosure("d.jpg") + R"(</item>
              <item><guid isPermaLink="true">posts/e</guid>)" + Enclosure("e.jpg") + R"(</item>
              <item><guid>https://site.example/guid-f</guid><link>https://site.example/f</link>)" + Enclosure("f.jpg") + "</item>",
           ""),
       Pictures(6, {{"https://img.example/a.jpg", "https://site.example/a"},
                    {"https://img.example/b.jpg", "https://site.example/b"},
                    {"https://img.example/c.jpg", "https://img.example/c.jpg"},
                    {"https://img.example/d.jpg", "https://img.example/d.jpg"},
                    {"https://img.example/e.jpg", "https://feeds.example/x/posts/e"},
                    {"https://img.example/f.jpg", "https://site.example/f"}})},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Feed(c.text), c.expected);
  }
}

// Three items, the second holding `fault`; each item's page carries an
// entity that a reader which gave up on references after a fault would lose.
std::string FaultyFeed(const std::string& fault) {
  // Only item b gets the fault, in place of its harmless title. Each link carries "&amp;" that
  // must come out as "&" in every item, including c after the fault.
  std::string items;
  for (const std::string name : {"a", "b", "c"}) {
    items += "<item>" + (name == "b" ? fault : "<title>fine</title>") + "<link>https://site.example/" + name +
             "?x=1&amp;y=2</link>" + Enclosure(name + ".jpg") + "</item>";
  }
  return Rss(items);
}

Items Abc(const std::string& which = "abc") {
  Items items;
  for (const char name : which) {
    items.emplace_back("https://img.example/" + std::string(1, name) + ".jpg",
                       "https://site.example/" + std::string(1, name) + "?x=1&y=2");
  }
  return items;
}

TEST(FeedReader, KeepsTheItemsBeforeAndAfterAMarkupFault) {
  // The same feed with a harmless second title, used only to find where the cut-short row ends.
  const std::string whole = FaultyFeed("<title>fine</title>");
  // The cut-short row finds the first "<item>", then the second one searching from one past it,
  // and keeps 20 bytes more: "<item><title>fine</t". The text stops inside b's title, so only a is
  // read, and the unfinished b is not counted either: Pictures(1, Abc("a")).
  const FeedCase cases[] = {
      {"a stray &", FaultyFeed("<title>Fish & chips</title>"), Pictures(3, Abc())},
      {"a < in text", FaultyFeed("<title>1 < 2</title>"), Pictures(3, Abc())},
      {"entities of HTML, undeclared in XML", FaultyFeed("<title>caf&eacute;&nbsp;&copy;</title>"), Pictures(3, Abc())},
      {"a control character", FaultyFeed("<title>a\x01" "b\x1b</title>"), Pictures(3, Abc())},
      {"a NUL byte", FaultyFeed(std::string("<title>a\0b</title>", 19)), Pictures(3, Abc())},
      {"a mismatched end tag", FaultyFeed("<title>b</titel>"), Pictures(3, Abc())},
      {"an element left open", FaultyFeed("<title><b>bold</title>"), Pictures(3, Abc())},
      {"an unquoted attribute", FaultyFeed("<category domain=x>y</category>"), Pictures(3, Abc())},
      {"cut short in the second item", whole.substr(0, whole.find("<item>", whole.find("<item>") + 1) + 20),
       Pictures(1, Abc("a"))},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Feed(c.text), c.expected);
  }
}

// `utf8` in `encoding`, as the system's iconv writes it.
std::string Encode(const std::string& utf8, const char* encoding) {
  // A descriptor from UTF-8 to encoding. A name the system's iconv lacks fails the test, and the
  // helper returns an empty string.
  const iconv_t cd = iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Each input byte takes at most two bytes in the encodings used here (UTF-16 doubles ASCII), so
  // four times the size plus 8 leaves room for one call. The unused tail is cut once the call
  // returns.
  std::string out(utf8.size() * 4 + 8, '\0');
  // iconv's signature takes a non-const char** for its input; the bytes are only read.
  char* in = const_cast<char*>(utf8.data());
  char* at = out.data();
  std::size_t in_left = utf8.size(), out_left = out.size();
  // One call converts the whole text. A character the encoding cannot hold makes it return -1, and
  // that fails the test.
  EXPECT_NE(iconv(cd, &in, &in_left, &at, &out_left), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(cd);
  // out_left is the room iconv left unused, so the string shrinks to exactly the bytes written.
  out.resize(out.size() - out_left);
  return out;
}

// A URL's non-ASCII bytes as the URL parser writes them.
std::string Percent(std::string_view utf8) {
  // Bytes below 0x80 are kept as they are, spaces included; every other byte becomes "%" and two
  // lowercase hex digits. "é", bytes C3 A9, becomes "%c3%a9", the form the library's resolved URLs
  // take.
  std::string out;
  for (const char c : utf8) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
    out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(hex);
  }
  return out;
}

// A feed whose title and one item's page hold `word`.
std::string WordFeed(const std::string& declaration, const std::string& word) {
  // word goes into the channel title, the item title and the page path, so a misread encoding
  // shows up as a different page URL. declaration comes first; rows pass "" when neither declared
  // nor marked.
  return declaration + "<rss version=\"2.0\"><channel><title>" + word + "</title><item><title>" + word +
         "</title><link>https://site.example/" + word + "</link>" + Enclosure("a.jpg") + "</item></channel></rss>";
}

// An XML declaration naming encoding. It is built before Encode runs, so in UTF-16 rows it is
// converted along with the rest.
std::string Declared(const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
}

TEST(FeedReader, ReadsEveryEncoding) {
  const std::string russian = "Привет", korean = "한국어", japanese = "日本語", chinese = "中文";
  // The rows show the order of precedence. A byte-order mark beats both the HTTP charset and the
  // declaration. The HTTP charset beats the declaration only for an XML media type; for text/html
  // the declaration wins. UTF-16 with neither a mark nor a declaration is recognised from its
  // bytes. ISO-8859-1 is read as windows-1252, so "€" survives. A name nobody knows falls back to
  // UTF-8.
  const struct {
    const char* what;
    std::string text, content_type, word;
  } cases[] = {
      {"UTF-8, neither marked nor declared", WordFeed("", "café"), "application/rss+xml", "café"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + WordFeed(Declared("UTF-8"), "café"), "application/rss+xml",
       "café"},
      {"UTF-16LE with a mark", "\xFF\xFE" + Encode(WordFeed(Declared("UTF-16"), russian), "UTF-16LE"),
       "application/rss+xml", russian},
      {"UTF-16BE with a mark", "\xFE\xFF" + Encode(WordFeed(Declared("UTF-16"), russian), "UTF-16BE"),
       "application/rss+xml", russian},
      {"UTF-16LE without a mark", Encode(WordFeed(Declared("UTF-16"), korean), "UTF-16LE"), "application/rss+xml",
       korean},
      {"UTF-16BE, neither marked nor declared", Encode(WordFeed("", korean), "UTF-16BE"), "text/xml", korean},
      {"UTF-16 named by HTTP alone, its byte order by its bytes", Encode(WordFeed("", korean), "UTF-16LE"),
       "text/xml; charset=utf-16", korean},
      {"ISO-8859-1 named by HTTP alone", Encode(WordFeed("<?xml version=\"1.0\"?>", "ação"), "ISO-8859-1"),
       "text/xml; charset=ISO-8859-1", "ação"},
      {"KOI8-R named by HTTP alone", Encode(WordFeed("", russian), "KOI8-R"), "application/rss+xml; charset=koi8-r",
       russian},
      {"HTTP's charset over the declaration for an XML media type",
       Encode(WordFeed(Declared("windows-1251"), russian), "KOI8-R"), "application/xml; charset=\"KOI8-R\"", russian},
      {"the declaration over HTTP's charset for another media type",
       Encode(WordFeed(Declared("KOI8-R"), russian), "KOI8-R"), "text/html; charset=windows-1251", russian},
      {"the byte-order mark over both", "\xEF\xBB\xBF" + WordFeed(Declared("KOI8-R"), russian),
       "text/xml; charset=windows-1251", russian},
      {"KOI8-R declared", Encode(WordFeed(Declared("koi8-r"), russian), "KOI8-R"), "application/rss+xml", russian},
      {"windows-1252 declared", Encode(WordFeed(Declared("windows-1252"), "€“café”"), "WINDOWS-1252"),
       "application/rss+xml", "€“café”"},
      {"ISO-8859-1 declared, read as windows-1252 as browsers do",
       Encode(WordFeed(Declared("ISO-8859-1"), "€"), "WINDOWS-1252"), "application/rss+xml", "€"},
      {"EUC-KR", Encode(WordFeed(Declared("EUC-KR"), korean), "EUC-KR"), "application/rss+xml", korean},
      {"Shift_JIS", Encode(WordFeed(Declared("Shift_JIS"), japanese), "SHIFT_JIS"), "application/rss+xml", japanese},
      {"GBK", Encode(WordFeed(Declared("GBK"), chinese), "GBK"), "application/rss+xml", chinese},
      {"GB2312 declared", Encode(WordFeed(Declared("gb2312"), chinese), "GB2312"), "application/rss+xml", chinese},
      {"an encoding nobody knows: UTF-8", WordFeed(Declared("x-no-such-thing"), "café"),
       "application/rss+xml; charset=x-nor-this", "café"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whatever the input encoding, the page must hold the word as UTF-8, percent-encoded.
    EXPECT_EQ(Feed(c.text, c.content_type),
              Pictures(1, {{"https://img.example/a.jpg", "https://site.example/" + Percent(c.word)}}));
  }
}

TEST(FeedReader, ABadByteCostsOneCharacter) {
  // Mid-feed, a byte that starts no UTF-8 character, and one cut short by
  // the next: the items around them read, the page loses one character each.
  const std::string feed = Rss("<item><link>https://site.example/a</link>" + Enclosure("a.jpg") +
                               "</item><item><title>x\xFFy</title><link>https://site.example/b\xC3-c</link>" +
                               Enclosure("b.jpg") + "</item><item><link>https://site.example/c</link>" +
                               Enclosure("c.jpg") + "</item>");
  // "\xC3" opens a two-byte UTF-8 character that "-" cuts short. It becomes one replacement
  // character, whose UTF-8 bytes EF BF BD are percent-encoded, and the "-" is kept. The "\xFF"
  // sits in a title, which no Read field holds; items a and c are untouched.
  EXPECT_EQ(Feed(feed), Pictures(3, {{"https://img.example/a.jpg", "https://site.example/a"},
                                     {"https://img.example/b.jpg", "https://site.example/b%ef%bf%bd-c"},
                                     {"https://img.example/c.jpg", "https://site.example/c"}}));
}

// The picture an RSS feed of one item gives, the item holding `item`.
std::optional<std::string> Chosen(const std::string& item) {
  // The item always has a link, so the chosen picture is the only thing that varies; nullopt when
  // the item gives no picture.
  const Read read = Feed(Rss("<item><link>https://site.example/a</link>" + item + "</item>"));
  if (read.pictures.empty()) return std::nullopt;
  return read.pictures.front().first;
}

std::string Content(const std::string& name, int width, const std::string& more = "") {
  return "<media:content url=\"https://img.example/" + name + "\" type=\"image/jpeg\"" +
         (width ? " width=\"" + std::to_string(width) + "\"" : "") + more + "/>";
}

// Only < and & are escaped, enough for the HTML to be an element's text as feeds carry it.
// "<p>a&b" becomes "&lt;p>a&amp;b"; > and quotes stay as they are.
std::string Html(const std::string& element, const std::string& html) {
  std::string escaped;
  for (const char c : html) escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : std::string(1, c);
  return "<" + element + ">" + escaped + "</" + element + ">";
}

TEST(FeedReader, ChoosesThePictureOfAnItem) {
  // The rows show three tiers. Enclosures and media:content come first; <img> in a description or
  // content:encoded comes next; media:thumbnail comes last, unless every <img> is passed over.
  // Within a tier, the narrowest entry at least 1920 wide wins (640, 2560, 1920, 3840 gives 1920).
  // Failing that, the widest declared wins (320, 1024, 800 gives 1024). A declared width goes
  // before none, and with none declared the last entry wins. An <img> under 200 px on either side
  // is passed over: 100x100 and 1200x150 are, 1200x800 is taken.
  const struct {
    const char* what;
    // In the srcset rows, 150w, 2048w, 3000w and 1900w give 2048, the narrowest at least 1920,
    // since 1900 falls short. With width 800, densities 2x and 3x stand for 1600 and 2400, so 3x
    // wins. A srcset whose only entry is 150w leaves the src as the picture.
    std::string item;
    // nullopt when no element of the item yields a picture.
    std::optional<std::string> chosen;
  } cases[] = {
      {"the narrowest at least 1920 wide",
       Content("640.jpg", 640) + Content("2560.jpg", 2560) + Content("1920.jpg", 1920) + Content("3840.jpg", 3840),
       "https://img.example/1920.jpg"},
      {"else the widest declared", Content("320.jpg", 320) + Content("1024.jpg", 1024) + Content("800.jpg", 800),
       "https://img.example/1024.jpg"},
      {"a declared width before none", Content("x.jpg", 0) + Content("800.jpg", 800) + Content("y.jpg", 0),
       "https://img.example/800.jpg"},
      {"none declared: the last first", Content("thumb.jpg", 0) + Content("gravatar.jpg", 0) + Content("full.jpg", 0),
       "https://img.example/full.jpg"},
      {"inside a media:group and outside alike",
       "<media:group>" + Content("640.jpg", 640) + Content("1280.jpg", 1280) + "</media:group>" +
           Content("2048.jpg", 2048),
       "https://img.example/2048.jpg"},
      {"an enclosure counts as undeclared", Enclosure("enclosure.jpg") + Content("1024.jpg", 1024),
       "https://img.example/1024.jpg"},
      {"the choice among pictures of a listed format: no raw file",
       R"(<media:content url="https://img.example/4000.dng" type="image/x-adobe-dng" width="4000"/>)" + Content("800.jpg", 800),
       "https://img.example/800.jpg"},
      {"every listed format alike", Content("800.jpg", 800) + R"(<media:content url="https://img.example/2400.webp" width="2400"/>)",
       "https://img.example/2400.webp"},
      {"a video is no candidate", Content("clip.jpg", 4000, " medium=\"video\"") + Content("800.jpg", 800),
       "https://img.example/800.jpg"},
      {"<img> in a description: under 200 px on a side passed over, a declared width first",
       Html("description", R"(<p><img src="/icon.jpg" width="100" height="100"><img src="/wide.jpg" width="1200" height="150">
                             <img src="/any.jpg"><img src="/photo.jpg" width="1200" height="800"></p>)"),
       "https://feeds.example/photo.jpg"},
      {"srcset by width", Html("content:encoded", R"(<img src="a.jpg?w=1024" width="1024" height="683"
           srcset="a.jpg?w=150 150w, a.jpg?w=2048 2048w, a.jpg?w=3000 3000w, a,b.jpg 1900w">)"),
       "https://feeds.example/x/a.jpg?w=2048"},
      {"srcset by density", Html("description", R"(<img src="b.jpg" width="800" srcset="b2.jpg 2x, b3.jpg 3x">)"),
       "https://feeds.example/x/b3.jpg"},
      {"a URL with commas in a srcset", Html("description", R"(<img src="c.jpg" srcset="c,small.jpg 300w, c,big.jpg 1999w">)"),
       "https://feeds.example/x/c,big.jpg"},
      {"a srcset entry under 200 px passed over, the src kept",
       Html("description", R"(<img src="d.jpg" srcset="d-150.jpg 150w">)"), "https://feeds.example/x/d.jpg"},
      {"description and content:encoded are one tier",
       Html("description", R"(<img src="e1.jpg" width="640">)") + Html("content:encoded", R"(<img src="e2.jpg" width="900">)"),
       "https://feeds.example/x/e2.jpg"},
      {"enclosures and media before <img>: Flickr's undeclared enclosure over its declared 240 px",
       Html("description", R"(<img src="https://img.example/m.jpg" width="240" height="160">)") + Enclosure("b.jpg"),
       "https://img.example/b.jpg"},
      {"a media:thumbnail when nothing else: a video's",
       R"(<media:content url="https://img.example/v.mp4" type="video/mp4" medium="video"/>
          <media:thumbnail url="https://img.example/t120.jpg" width="120"/><media:thumbnail url="https://img.example/t480.jpg" width="480"/>)",
       "https://img.example/t480.jpg"},
      {"a media:thumbnail after <img>",
       R"(<media:thumbnail url="https://img.example/t.jpg" width="4000"/>)" + Html("description", R"(<img src="https://img.example/i.jpg">)"),
       "https://img.example/i.jpg"},
      {"a media:thumbnail where <img> is only a tracking pixel",
       R"(<media:thumbnail url="https://img.example/t.jpg"/>)" + Html("description", R"(<img src="https://img.example/px.jpg" width="1" height="1">)"),
       "https://img.example/t.jpg"},
      {"a thumbnail inside media:content", R"(<media:group><media:content url="https://img.example/v.mp4" medium="video">
          <media:thumbnail url="https://img.example/t.jpg"/></media:content></media:group>)",
       "https://img.example/t.jpg"},
      {"<img> resolved against the description's xml:base",
       R"(<description xml:base="https://cdn.example/p/">&lt;img src="f.jpg"&gt;</description>)",
       "https://cdn.example/p/f.jpg"},
      {"nothing", Html("description", "<p>Only text.</p>"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen(c.item), c.chosen);
  }
}

TEST(FeedReader, KeepsAtMostItsBoundOfItems) {
  std::string items;
  // kMaxFeedItems + 5 items, each with a picture named by its index from 0.
  for (std::size_t i = 0; i < kMaxFeedItems + 5; ++i) items += "<item>" + Enclosure(std::to_string(i) + ".jpg") + "</item>";
  const Read feed = Feed(Rss(items));
  // The count takes every item, even past the bound; only the pictures kept are bounded.
  EXPECT_EQ(feed.items, kMaxFeedItems + 5);
  ASSERT_EQ(feed.pictures.size(), kMaxFeedItems);
  // The first items are kept: the last picture is number kMaxFeedItems - 1, and the five after it
  // are dropped.
  EXPECT_EQ(feed.pictures.back().first, "https://img.example/" + std::to_string(kMaxFeedItems - 1) + ".jpg");
}

// Each item without a page link of its own takes the feed's: a long one
// would be copied a thousand times; and a base is kept for every open
// element.
TEST(FeedReader, KeepsEveryPageLinkAndBaseToItsBound) {
  // Three times kMaxLinkText long. Each row puts it where a page link or a base comes from.
  const std::string link = "https://site.example/" + std::string(3 * kMaxLinkText, 'a');
  const std::string atom_enclosure = R"(<link rel="enclosure" type="image/jpeg" href="https://img.example/a.jpg"/>)";
  const std::pair<const char*, std::string> feeds[] = {
      {"an RSS channel's link", Rss("<item>" + Enclosure("a.jpg") + "</item>", "<link>" + link + "</link>")},
      {"an RSS item's link", Rss("<item><link>" + link + "</link>" + Enclosure("a.jpg") + "</item>")},
      {"an RSS item's guid", Rss("<item><guid>" + link + "</guid>" + Enclosure("a.jpg") + "</item>")},
      {"an Atom feed's link",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><link href=")" + link + R"("/><entry>)" + atom_enclosure + "</entry></feed>"},
      {"an Atom entry's link",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><link href=")" + link + R"("/>)" + atom_enclosure + "</entry></feed>"},
      {"an xml:base", R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base=")" + link + R"("><entry>)" +
                          R"(<link href="https://site.example/p"/><link rel="enclosure" type="image/jpeg" href="a.jpg"/></entry></feed>)"},
  };
  for (const auto& [what, text] : feeds) {
    const Read feed = Feed(text);
    // Each feed must still give its one picture. Its URL and page must stay within kMaxLinkText,
    // whether the long text was cut or passed over.
    ASSERT_EQ(feed.pictures.size(), 1u) << what;
    EXPECT_LE(feed.pictures.front().first.size(), kMaxLinkText) << what;
    EXPECT_LE(feed.pictures.front().second.size(), kMaxLinkText) << what;
  }
}

// Reads the fixture whole, as bytes, from the folder FEED_FIXTURES names. A missing file fails the
// test and yields an empty text.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FEED_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Feeds of feed parsers' test suites and replicas of real sites' feeds
// (tests/feeds/README.md says which), each as it would come from its server.
TEST(FeedReader, ReadsRealFeeds) {
  // Each fixture comes with the media type and URL it would be served with, since both steer the
  // encoding and resolution. Rows of Pictures(n, {}) check the item count and that no item gave a
  // picture. The fixture with an entity declaration in its doctype is refused outright.
  const struct {
    std::string file, content_type, url;
    Read expected;
  } feeds[] = {
      {"feedparser/item_enclosure_multiple.xml", "application/rss+xml", kFeedUrl,
       Pictures(1, {{"http://example.com/2", "http://example.com/"}})},
      {"feedparser/media_thumbnail.xml", "application/atom+xml", kFeedUrl,
       Pictures(1, {{"http://example.com/thumbnail.jpg", "http://example.com/thumbnail.jpg"}})},
      {"feedparser/rdf_item_rdf_about.xml", "application/rdf+xml", kFeedUrl, Pictures(1, {})},
      {"feedparser/rss090_item_title.xml", "application/rdf+xml", kFeedUrl, Pictures(1, {})},
      {"feedparser/euc-kr-item.xml", "application/rss+xml", kFeedUrl, Pictures(1, {})},
      {"feedparser/utf-16le-autodetect.xml", "application/xml", kFeedUrl, Pictures(0, {})},
      {"feedparser/utf-16be-bom.xml", "application/xml", kFeedUrl, Pictures(0, {})},
      {"feedparser/http_application_atom_xml_gb2312_charset.xml", "application/atom+xml;charset='gb2312'", kFeedUrl,
       Pictures(0, {})},
      {"feedparser/koi8r.xml", "text/xml", kFeedUrl, Pictures(1, {})},
      {"feedparser/rss_item_link_corrupted_ampersands.xml", "application/rss+xml", kFeedUrl, Pictures(1, {})},
      {"feedparser/bozo_invalid-bytes-with-bom.xml", "application/rss+xml", kFeedUrl, Pictures(0, {})},
      {"feedparser/doctype_contains_entity_decl.xml", "application/rdf+xml", kFeedUrl, kRefused},
      {"rome/rss_0.9.xml", "application/rdf+xml", kFeedUrl, Pictures(2, {})},
      {"rome/rss_0.92.xml", "application/rss+xml", kFeedUrl, Pictures(2, {})},
      {"rome/atom_0.3.xml", "application/atom+xml", kFeedUrl, Pictures(2, {})},
      {"rome/atom_1.0_bray.xml", "application/atom+xml", kFeedUrl, Pictures(2, {})},
      {"rome/YouTube-MostPopular.rss", "application/atom+xml; charset=UTF-8",
       "https://gdata.youtube.com/feeds/api/standardfeeds/most_popular", [] {
         // Nine thumbnails, one for each id in the fixture's order. Each is paired with its watch
         // page, ampersand and parameter included.
         Items thumbnails;
         for (const char* video : {"_OBlgSz8sSM", "dMH0bHeiRNg", "1uwOL4rB-go", "7AVHXe-ol-s", "ePyRrb2-fzs",
                                   "Tx1XIm6q4r4", "FzRH3iTQPrk", "F5VvvVxuKko", "QWNoiVrJDsE"}) {
           thumbnails.emplace_back(std::string("https://i1.ytimg.com/vi/") + video + "/0.jpg",
                                   std::string("https://www.youtube.com/watch?v=") + video + "&feature=youtube_gdata");
         }
         return Pictures(9, thumbnails);
       }()},
      {"rome/slashdot.xml", "text/xml", "http://rss.slashdot.org/Slashdot/slashdot", Pictures(10, {})},
      {"rome/test1media.xml", "application/rss+xml", kFeedUrl, Pictures(10, {})},
      {"gofeed/rss_feed_bom.xml", "application/rss+xml", kFeedUrl, Pictures(0, {})},
      {"gofeed/rss_feed_leading_spaces.xml", "application/rss+xml", kFeedUrl, Pictures(0, {})},
      {"gofeed/feed_item_image_rss_channel_item_media.xml", "application/rss+xml", kFeedUrl,
       Pictures(1, {{"https://example.com/blog-open.png", "https://example.com/blog-open.png"}})},
      {"replicas/wordpress-com.rss", "application/rss+xml; charset=UTF-8",
       "https://placeholderharbour.wordpress.com/feed/",
       Pictures(3, {{"https://placeholderharbour.files.wordpress.com/2024/03/dsc_0412.jpg",
                     "https://placeholderharbour.wordpress.com/2024/03/02/placeholder-one/"},
                    {"https://placeholderharbour.files.wordpress.com/2024/02/img_0379.jpg",
                     "https://placeholderharbour.wordpress.com/2024/02/17/placeholder-three/"}})},
      {"replicas/guardian.rss", "text/xml; charset=UTF-8", "https://www.theguardian.com/world/rss",
       Pictures(3, {{"https://i.guim.co.uk/img/media/8d1c2f0e4b6a9f3c7e5d1b2a0f9e8d7c6b5a4f3e/0_0_4000_2400/master/"
                     "4000.jpg?width=460&quality=85&auto=format&fit=max&s=7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d",
                     "https://www.theguardian.com/world/2024/mar/02/placeholder-headline-one"},
                    {"https://i.guim.co.uk/img/media/1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6e5/0_106_3500_2100/master/"
                     "3500.jpg?width=460&quality=85&auto=format&fit=max&s=9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f",
                     "https://www.theguardian.com/world/2024/mar/01/placeholder-headline-three"}})},
      {"replicas/reddit.atom", "application/atom+xml; charset=UTF-8", "https://www.reddit.com/r/EarthPorn/.rss",
       Pictures(2, {{"https://b.thumbs.redditmedia.com/Qm3vX9kPzT2wL8rN5yJ1aB4cD6eF7gH0iK9lM3nO2pQ.jpg",
                     "https://www.reddit.com/r/EarthPorn/comments/1b4xq2z/placeholder_one/"}})},
      {"replicas/tumblr.rss", "application/rss+xml; charset=utf-8", "https://placeholder-blog.tumblr.com/rss",
       Pictures(3, {{"https://64.media.tumblr.com/3f1e9d8c7b6a5f4e3d2c1b0a9f8e7d6c/a9b8c7d6e5f4a3b2-c7/s2048x3072/"
                     "5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e.jpg",
                     "https://placeholder-blog.tumblr.com/post/742913001/placeholder-caption-one"},
                    {"https://64.media.tumblr.com/tumblr_p4x9qzAbCd1uvw2yzo1_1280.jpg",
                     "https://placeholder-blog.tumblr.com/post/742800003/placeholder-caption-three"}})},
      {"replicas/rss10-news.rdf", "application/rdf+xml", "https://feeds.example.org/news/news.rdf",
       Pictures(3, {{"https://news.example.org/images/2024/0302-conference.jpg", "https://news.example.org/2024/20240302"},
                    {"https://news.example.org/images/2024/0210-sprint.jpg", "https://news.example.org/2024/20240210"}})},
      {"replicas/flickr.atom", "application/atom+xml; charset=utf-8",
       "https://www.flickr.com/services/feeds/photos_public.gne?tags=landscape",
       Pictures(2, {{"https://live.staticflickr.com/65535/53561234567_0a1b2c3d4e_b.jpg",
                     "https://www.flickr.com/photos/placeholder/53561234567/"},
                    {"https://live.staticflickr.com/65535/53560987654_9f8e7d6c5b_b.jpg",
                     "https://www.flickr.com/photos/other/53560987654/"}})},
      {"replicas/brazil-news.rss", "text/xml; charset=ISO-8859-1", "https://noticias.example.com.br/rss/ultimas.xml",
       Pictures(2, {{"https://img.example.com.br/fotos/2024/03/colheita.jpg",
                     "https://noticias.example.com.br/economia/previs%c3%a3o-da-safra.html"},
                    {"https://img.example.com.br/fotos/2024/03/a%c3%a7%c3%a3o-no-porto.jpg",
                     "https://noticias.example.com.br/"}})},
      {"replicas/russian-news.rss", "application/rss+xml; charset=koi8-r", "https://novosti.example.ru/rss",
       Pictures(1, {{"https://img.example.ru/2024/03/port-1920.jpg",
                     "https://novosti.example.ru/" + Percent("новости") + "/2024/03/02/" + Percent("порт") + ".html"}})},
      {"replicas/blog-xmlbase.atom", "application/atom+xml", "https://feeds.example.net/blog.atom",
       Pictures(3, {{"https://blog.example.net/posts/2024/harbour/harbour.jpg", "https://blog.example.net/posts/2024/harbour/"},
                    {"https://cdn.example.net/2024/dunes/dunes-1920.jpg", "https://blog.example.net/posts/2024/dunes/"},
                    {"https://blog.example.net/posts/2024/forest/forest.jpg",
                     "https://blog.example.net/posts/2024/forest/"}})},
  };
  for (const auto& feed : feeds) {
    SCOPED_TRACE(feed.file);
    EXPECT_EQ(Feed(Fixture(feed.file), feed.content_type, feed.url), feed.expected);
  }
}

// Standard error, read back: what the readers wrote to it meanwhile.
class StandardError {
 public:
  // dup keeps the real standard error. stdio's buffer is flushed before dup2, so earlier output
  // reaches the terminal rather than the capture; from then on, writes to descriptor 2 land in an
  // unnamed temporary file.
  StandardError() : saved_(dup(STDERR_FILENO)), file_(std::tmpfile()) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Restores descriptor 2 if Text has not already done so, then closes the temporary file.
  ~StandardError() {
    Restore();
    std::fclose(file_);
  }
  // Restoring first makes the capture final, so later writes no longer land in it. The file is
  // then read from its start, and a second call returns the same text.
  std::string Text() {
    Restore();
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  // saved_ set to -1 makes this run only once. stderr is flushed before dup2, so buffered lines
  // still go into the file.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // The duplicated real standard error, or -1 once restored.
  int saved_;
  // The capture, from tmpfile: it has no name and goes when closed.
  std::FILE* file_;
};

TEST(Readers, WriteNothingToStandardError) {
  // Bytes that break the charset the page declares: libxml2 prints its
  // "encoding error" lines for them, HTML_PARSE_NOERROR notwithstanding, as
  // the check on libxml2 itself shows.
  const std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">"
                           "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed\"></head>"
                           "<body>\x81\x20\xA0\xFF\xFE\x80 <p>x</body></html>";
  {
    // First, libxml2 alone, with its own quiet flags, must still print "encoding error" for this
    // page. If it does not, the later empty-output check would show nothing about the library, and
    // this assertion says so.
    StandardError error;
    xmlFreeDoc(htmlReadMemory(page.data(), static_cast<int>(page.size()), "https://site.example/", nullptr,
                              HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    ASSERT_NE(error.Text().find("encoding error"), std::string::npos) << "libxml2 no longer prints: the check is moot";
  }
  // The second capture covers the library's readers on inputs likely to provoke libxml2. These
  // include the same page, the page under a wrong UTF-16 charset, broken UTF-8 with an unknown
  // entity and stray end tags, markup faults in a feed, Shift_JIS bytes labelled EUC-JP, nesting
  // past the bound, and an internal entity declaration. None may print anything.
  StandardError error;
  EXPECT_EQ(ReadPageLinks(page, "text/html", "https://site.example/").feeds,
            std::vector<std::string>{"https://site.example/feed"});
  ReadPageLinks(page, "text/html; charset=utf-16", "https://site.example/");
  ReadPageLinks("<html><body>\xFF\xC3<p>&nosuch;<</b></i>", "text/html; charset=utf-8", "https://site.example/");
  Feed(FaultyFeed("<title>& < &nbsp; \x01</title><description>&lt;img src=\"a.jpg\"&gt;&lt;/b&gt;&lt;p</description>"));
  Feed(Encode(WordFeed(Declared("Shift_JIS"), "日本語"), "SHIFT_JIS") + "\x81\x20\xA0\xFF", "text/xml; charset=euc-jp");
  Feed(NestedRss(kMaxFeedDepth + 10));
  Feed(R"(<!DOCTYPE rss [<!ENTITY a "b">]><rss/>)");
  EXPECT_EQ(error.Text(), "");
}

// html is served with content_type ("" for none). feeds lists the expected feed URLs in page
// order; edit_uri is the resolved EditURI, or nullopt when there is none.
struct PageCase {
  const char* what;
  std::string html, content_type;
  std::vector<std::string> feeds;
  std::optional<std::string> edit_uri;
};

TEST(PageReader, FindsFeedLinksAndTheWikiApi) {
  const std::string url = "https://commons.example/wiki/Category:Featured_pictures";
  // Only alternates typed RSS or Atom count, with parameters allowed. rel may hold more words
  // ("alternate feed"), and element and attribute names are read case-blind. A javascript: href,
  // or none at all, is passed over. The first <base> counts, and a link in the body is still
  // found. The encoding comes from HTTP, from a <meta> tag, or, failing both, windows-1252. A
  // <meta> charset that does not fit the bytes yields to UTF-8.
  const PageCase cases[] = {
      {"a MediaWiki page: a protocol-relative EditURI beside its recent-changes feed",
       R"(<!DOCTYPE html><html class="client-nojs" lang="en"><head><meta charset="UTF-8">
          <title>Category:Featured pictures</title><script>RLCONF={"wgPageName":"Category:Featured_pictures"};</script>
          <link rel="EditURI" type="application/rsd+xml" href="//commons.example/w/api.php?action=rsd">
          <link rel="alternate" type="application/atom+xml" title="Atom feed" href="/w/index.php?title=Special:RecentChanges&amp;feed=atom">
          </head><body><div id="content">...</div></body></html>)",
       "text/html; charset=UTF-8",
       {"https://commons.example/w/index.php?title=Special:RecentChanges&feed=atom"},
       "https://commons.example/w/api.php?action=rsd"},
      {"a blog: feeds in the page's order, other alternates and types passed over",
       R"(<html><head>
          <link rel="stylesheet" href="/style.css">
          <LINK REL="Alternate" TYPE="application/rss+xml; charset=UTF-8" HREF="feed/">
          <link rel="alternate" type="text/html" hreflang="de" href="/de/">
          <link rel="alternate feed" type="application/atom+xml" href="https://blog.example/atom.xml">
          <link rel="alternate" type="application/rss+xml" href="javascript:void 0">
          <link rel="alternate" type="application/rss+xml">
          </head><body></body></html>)",
       "text/html",
       {"https://commons.example/wiki/feed/", "https://blog.example/atom.xml"},
       std::nullopt},
      {"a <base href> changes what links resolve against; only the first counts",
       R"(<head><base href="https://static.example/gallery/"><base href="https://elsewhere.example/">
          <link rel=alternate type=application/rss+xml href=photos.rss></head>)",
       "text/html",
       {"https://static.example/gallery/photos.rss"},
       std::nullopt},
      {"tag soup: unclosed elements, stray end tags, links in the body",
       "<html><head><title>x<p><div></span><body><table><tr><td>"
       "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"/late.atom\">",
       "",
       {"https://commons.example/late.atom"},
       std::nullopt},
      {"a link in windows-1251, named by HTTP",
       Encode(R"(<link rel="alternate" type="application/rss+xml" href="/новости.rss">)", "WINDOWS-1251"),
       "text/html; charset=windows-1251",
       {"https://commons.example/" + Percent("новости") + ".rss"},
       std::nullopt},
      {"a link in EUC-KR, named by a <meta> tag",
       Encode(R"(<meta http-equiv="Content-Type" content="text/html; charset=euc-kr"><link rel="alternate" type="application/rss+xml" href="/한국.rss">)",
              "EUC-KR"),
       "text/html",
       {"https://commons.example/" + Percent("한국") + ".rss"},
       std::nullopt},
      {"a link in windows-1252, named nowhere",
       Encode(R"(<link rel="alternate" type="application/rss+xml" href="/café.rss">)", "WINDOWS-1252"), "text/html",
       {"https://commons.example/" + Percent("café") + ".rss"},
       std::nullopt},
      {"a <meta> charset that names no encoding the bytes are in: UTF-8 read as it is",
       R"(<meta charset="utf-16"><link rel="alternate" type="application/rss+xml" href="/ü.rss">)", "text/html",
       {"https://commons.example/" + Percent("ü") + ".rss"},
       std::nullopt},
      {"no links", "<p>hello", "text/html", {}, std::nullopt},
      {"not HTML at all", std::string("\x00\xFF\xD8\x00junk", 8), "image/jpeg", {}, std::nullopt},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PageLinks links = ReadPageLinks(c.html, c.content_type, url);
    EXPECT_EQ(links.feeds, c.feeds);
    EXPECT_EQ(links.edit_uri, c.edit_uri);
  }
}

TEST(PageReader, DeepNestingIsReadWithoutRecursion) {
  std::string html = "<html><head><link rel=\"EditURI\" href=\"/w/api.php?action=rsd\"></head><body>";
  // 200,000 <div> elements left open follow the head. The EditURI in the head must still come
  // back, resolved against the page URL.
  for (int i = 0; i < 200'000; ++i) html += "<div>";
  EXPECT_EQ(ReadPageLinks(html, "text/html", "http://wiki.example/x").edit_uri,
            "http://wiki.example/w/api.php?action=rsd");
}

TEST(WikiApi, TheApiAndThePageTitle) {
  // The EditURI's query is dropped, leaving the API's own address.
  EXPECT_EQ(ApiUrl("https://commons.example/w/api.php?action=rsd"), "https://commons.example/w/api.php");
  // Siteinfo of the kind a wiki answers: articlepath with "$1" where the title goes.
  const std::string wikimedia = R"({"batchcomplete":true,"query":{"general":{"articlepath":"/wiki/$1","script":"/w/index.php"}}})";
  // A path-info article path, where titles follow "/index.php/".
  const std::string plain = R"({"query":{"general":{"articlepath":"/index.php/$1"}}})";
  // PageTitle finds the title within the article path: percent-escapes decoded, the fragment
  // dropped, underscores kept. A title= parameter beats the path, with "+" read as a space. A URL
  // outside the path, or the path with nothing after it, gives nullopt, as do siteinfo without
  // "general" and text that is not JSON.
  const struct {
    const char* what;
    std::string siteinfo, url;
    std::optional<std::string> title;
  } cases[] = {
      {"Wikimedia's article path", wikimedia, "https://commons.example/wiki/Category:Featured_pictures",
       "Category:Featured_pictures"},
      {"percent-encoded, with a fragment", wikimedia,
       "https://de.example/wiki/Kategorie:Sch%C3%B6ne_Bilder#mw-category-media", "Kategorie:Schöne_Bilder"},
      {"a title parameter wins", wikimedia, "https://commons.example/w/index.php?title=Category:A+b&from=C",
       "Category:A b"},
      {"a path-info article path", plain, "http://wiki.example/index.php/Category:Cats", "Category:Cats"},
      {"outside the article path", wikimedia, "https://commons.example/w/Category:Cats", std::nullopt},
      {"the article path alone", wikimedia, "https://commons.example/wiki/", std::nullopt},
      {"no siteinfo", R"({"error":{"code":"readapidenied"}})", "https://commons.example/wiki/Category:Cats",
       std::nullopt},
      {"not JSON", "<html>", "https://commons.example/wiki/Category:Cats", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PageTitle(c.siteinfo, c.url), c.title);
  }
}

TEST(WikiApi, ARequestCarriesTheContinuationAsTheApiGaveIt) {
  // Continuation values holding "&", "|", spaces and non-ASCII letters, so the request's escaping
  // must carry them exactly.
  const Continuation from = {{"iicontinue", "Étoile & co.jpg|20240101120000"}, {"gcmcontinue", "file|4142|123"},
                             {"continue", "gcmcontinue||"}};
  const std::optional<std::string> request =
      CategoryRequest("https://commons.example/w/api.php", "Category:A & B+C", 50, from);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->starts_with("https://commons.example/w/api.php?")) << *request;
  // Each continuation name must read back unchanged from the request's query, so the values go
  // through escaping and back intact.
  for (const auto& [name, value] : from) EXPECT_EQ(QueryValue(*request, name), value) << name;
  EXPECT_EQ(QueryValue(*request, "gcmtitle"), "Category:A & B+C");
  // Neither 1920 nor the title's escaping comes from the caller's continuation; both are set by
  // CategoryRequest from its own arguments and rules.
  EXPECT_EQ(QueryValue(*request, "iiurlwidth"), "1920");
  EXPECT_EQ(QueryValue(*request, "gcmlimit"), "50");
}

// An empty category's answer whose objects and arrays nest `depth` deep.
std::string NestedAnswer(int depth) {
  // depth counts the outer object: "x" holds depth - 1 nested arrays. NestedAnswer(3) is
  // {"batchcomplete":true,"x":[[]]}, three levels deep.
  return R"({"batchcomplete":true,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(WikiApi, ACategoryPageGivesItsPicturesAndWhereToGoOn) {
  const std::string api = "https://commons.example/w/api.php";
  // A scaled thumburl is taken for JPEG and PNG, and for a TIFF whose thumbnail is JPEG. A GIF and
  // a HEIC give the file's own url. A video is passed over though its thumbnail is a JPEG, and so
  // are a page with no imageinfo yet and javascript: or file: URLs. next carries the "continue"
  // object's keys. Formatversion 1's object of pages is read as well. Nesting to kMaxJsonDepth
  // passes and one deeper is refused, like an error, HTML, another shape or a cut answer.
  const struct {
    const char* what;
    std::string answer;
    std::optional<Items> files;
    Continuation next;
  } cases[] = {
      {"scaled JPEG and PNG, the original else; other types and files still waiting for their scaled URL passed over",
       R"({"continue":{"iicontinue":"Next.jpg|20240101","gcmcontinue":"file|X|9","continue":"gcmcontinue||"},
           "query":{"pages":[
             {"pageid":1,"ns":6,"title":"File:A.jpg","imagerepository":"local","imageinfo":[{"thumburl":"https://upload.example/thumb/a/ab/A.jpg/1920px-A.jpg",
               "thumbwidth":1920,"thumbheight":1280,"url":"https://upload.example/a/ab/A.jpg","descriptionurl":"https://commons.example/wiki/File:A.jpg","mime":"image/jpeg"}]},
             {"pageid":2,"ns":6,"title":"File:B.png","imageinfo":[{"thumburl":"https://upload.example/b.png","descriptionurl":"https://commons.example/wiki/File:B.png","mime":"image/png"}]},
             {"pageid":3,"ns":6,"title":"File:Later.jpg","imagerepository":"local"},
             {"pageid":4,"ns":6,"title":"File:Small.jpg","imageinfo":[{"url":"//upload.example/s/Small.jpg","descriptionurl":"//commons.example/wiki/File:Small.jpg","mime":"image/jpeg"}]},
             {"pageid":5,"ns":6,"title":"File:C.jpg","imageinfo":[{"thumburl":"javascript:x","url":"file:///etc/passwd","mime":"image/jpeg"}]},
             {"pageid":6,"ns":6,"title":"File:T.tif","imageinfo":[{"thumburl":"https://upload.example/thumb/T.tif/lossy-page1-1920px-T.tif.jpg",
               "thumbmime":"image/jpeg","url":"https://upload.example/T.tif","descriptionurl":"https://commons.example/wiki/File:T.tif","mime":"image/tiff"}]},
             {"pageid":7,"ns":6,"title":"File:G.gif","imageinfo":[{"thumburl":"https://upload.example/thumb/G.gif/1920px-G.gif",
               "thumbmime":"image/gif","url":"https://upload.example/G.gif","descriptionurl":"https://commons.example/wiki/File:G.gif","mime":"image/gif"}]},
             {"pageid":8,"ns":6,"title":"File:H.heic","imageinfo":[{"url":"https://upload.example/H.heic","descriptionurl":"https://commons.example/wiki/File:H.heic","mime":"image/heic"}]},
             {"pageid":9,"ns":6,"title":"File:V.webm","imageinfo":[{"thumburl":"https://upload.example/thumb/V.webm.jpg",
               "thumbmime":"image/jpeg","url":"https://upload.example/V.webm","descriptionurl":"https://commons.example/wiki/File:V.webm","mime":"video/webm"}]}
           ]}})",
       Items{{"https://upload.example/thumb/a/ab/A.jpg/1920px-A.jpg", "https://commons.example/wiki/File:A.jpg"},
             {"https://upload.example/b.png", "https://commons.example/wiki/File:B.png"},
             {"https://upload.example/s/Small.jpg", "https://commons.example/wiki/File:Small.jpg"},
             {"https://upload.example/thumb/T.tif/lossy-page1-1920px-T.tif.jpg", "https://commons.example/wiki/File:T.tif"},
             {"https://upload.example/G.gif", "https://commons.example/wiki/File:G.gif"},
             {"https://upload.example/H.heic", "https://commons.example/wiki/File:H.heic"}},
       {{"continue", "gcmcontinue||"}, {"gcmcontinue", "file|X|9"}, {"iicontinue", "Next.jpg|20240101"}}},
      {"the last page; formatversion 1's pages object",
       R"({"batchcomplete":"","query":{"pages":{"7":{"pageid":7,"title":"File:D.jpg","imageinfo":[{"url":"https://upload.example/D.jpg","descriptionurl":"https://commons.example/wiki/File:D.jpg","mime":"image/jpeg"}]}}}})",
       Items{{"https://upload.example/D.jpg", "https://commons.example/wiki/File:D.jpg"}},
       {}},
      {"an empty category", R"({"batchcomplete":true})", Items{}, {}},
      {"nested as deep as an answer may be", NestedAnswer(kMaxJsonDepth), Items{}, {}},
      {"nested deeper", NestedAnswer(kMaxJsonDepth + 1), std::nullopt, {}},
      {"an error", R"({"error":{"code":"invalidcategory","info":"The category name you entered is not valid."}})",
       std::nullopt, {}},
      {"HTML", "<!DOCTYPE html><html><body>Bad gateway</body></html>", std::nullopt, {}},
      {"JSON of another shape", "[1,2,3]", std::nullopt, {}},
      {"cut short", R"({"query":{"pages":[{"pageid":1,"imageinfo":[{"url":)", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<CategoryPage> page = ParseCategoryPage(c.answer, api);
    // nullopt only where the row expects it: an empty category is a page with no files, not a
    // failure.
    ASSERT_EQ(page.has_value(), c.files.has_value());
    if (!page) continue;
    Items files;
    for (const PictureLink& file : page->files) files.emplace_back(file.picture, file.page);
    EXPECT_EQ(files, *c.files);
    EXPECT_EQ(page->next, c.next);
  }
}

TEST(WebUrl, ResolvesAsABrowserDoesAndKeepsOnlyHttp) {
  // The base has a query and a fragment: "?page=2" replaces the query, and the fragment is
  // dropped.
  const std::string base = "https://site.example/a/b?q=1#f";
  // Blanks around are trimmed. The scheme comes out lowercase while the host's case is kept
  // ("Other.example"). Spaces become %20 and non-ASCII bytes are percent-encoded in lowercase hex.
  // Any scheme but http and https, an empty or blank reference, or one holding a NUL gives
  // nullopt.
  const struct {
    std::string ref;
    std::optional<std::string> resolved;
  } cases[] = {
      {"c.jpg", "https://site.example/a/c.jpg"},
      {"../c d.jpg", "https://site.example/c%20d.jpg"},
      {"//cdn.example/x.jpg", "https://cdn.example/x.jpg"},
      {"?page=2", "https://site.example/a/b?page=2"},
      {"  HTTP://Other.example/ü.jpg  ", "http://Other.example/%c3%bc.jpg"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://site.example/x.jpg", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ResolveUrl(base, c.ref), c.resolved);
  }
  // The scheme is matched case-blind.
  for (const char* url : {"https://commons.wikimedia.org/wiki/Category:Featured_pictures", "HTTP://x.example"}) {
    EXPECT_TRUE(IsWebUrl(url)) << url;
  }
  // Refused are a path that merely contains a URL, a home-relative path, file:, a URL with no
  // host, a scheme with no colon, and ftp.
  for (const char* url : {"/home/me/https://x", "~/pictures", "file:///tmp", "https://", "https//x.example", "ftp://x"}) {
    EXPECT_FALSE(IsWebUrl(url)) << url;
  }
}

TEST(Settings, ASizeWithItsUnit) {
  // Blanks and case are free. A bare number is bytes. M, GiB and KiB are binary (300M is 300 <<
  // 20), while MB and gb are decimal (512 MB is 512,000,000). Signs, fractions and TB are refused.
  // Values past 64 bits are refused too: "99999999999999999999" exceeds the largest uint64, and
  // "17179869184 G" with G as 2^30 is 2^34 · 2^30 = 2^64, one past it.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"4096", 4096},
      {" 300M ", 300ull << 20},
      {"1 GiB", 1ull << 30},
      {"2 gb", 2'000'000'000ull},
      {"512 MB", 512'000'000ull},
      {"64KiB", 64ull << 10},
      {"10 B", 10},
      {"", std::nullopt},
      {"lots", std::nullopt},
      {"-5 M", std::nullopt},
      {"1.5 G", std::nullopt},
      {"5 TB", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184 G", std::nullopt},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(ParseSize(text), size) << text;
}

TEST(Settings, ALeastPictureSide) {
  // Each side runs 0 to 65500 (65501 is refused), split by x or X with blanks allowed around.
  // Exactly two whole numbers without a sign are accepted, and a third part, a missing side or a
  // fraction gives nullopt.
  const std::pair<const char*, std::optional<PictureSides>> cases[] = {
      {"640x480", PictureSides{640, 480}},
      {" 1280 X 720 ", PictureSides{1280, 720}},
      {"0x0", PictureSides{0, 0}},
      {"65500x65500", PictureSides{65500, 65500}},
      {"65501x480", std::nullopt},
      {"640x", std::nullopt},
      {"x480", std::nullopt},
      {"640*480", std::nullopt},
      {"640x480x2", std::nullopt},
      {"-640x480", std::nullopt},
      {"640.5x480", std::nullopt},
      {"99999999999x1", std::nullopt},
  };
  for (const auto& [text, sides] : cases) EXPECT_EQ(ParsePictureSides(text), sides) << text;
}

}  // namespace
