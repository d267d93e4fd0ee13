// The picture library's readers of what the web sends, on texts: feeds,
// pages, a wiki's API answers, URLs, and the settings' sizes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feed.h"
#include "htmlpage.h"
#include "settings.h"
#include "weburl.h"
#include "wikiapi.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // picture, page

std::optional<Items> Feed(const std::string& text, const std::string& base = "https://feeds.example/x/feed") {
  const std::optional<std::vector<PictureLink>> items = ParseFeed(text, base);
  if (!items) return std::nullopt;
  Items pairs;
  for (const PictureLink& item : *items) pairs.emplace_back(item.picture, item.page);
  return pairs;
}

std::string Rss(const std::string& items, const std::string& channel_link = "<link>https://site.example/</link>") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel><title>t</title>)" +
         channel_link + items + "</channel></rss>";
}

std::string Atom(const std::string& entries) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
<title>t</title><link href="https://site.example/atom-home"/><link rel="self" href="https://feeds.example/self"/>)" +
         entries + "</feed>";
}

// An RSS feed declared in `encoding`, whose one item's page ends in `page_end`.
std::string Encoded(const std::string& encoding, const std::string& channel, const std::string& page_end) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><rss version=\"2.0\"><channel>" + channel +
         "<item><link>https://site.example/" + page_end +
         "</link><enclosure url=\"https://img.example/a.jpg\" type=\"image/jpeg\"/></item></channel></rss>";
}

// A feed whose one item holds elements down to `depth` levels in all.
std::string NestedRss(int depth) {
  std::string open, close;
  for (int level = 4; level <= depth; ++level) open += "<x>", close = "</x>" + close;
  return Rss("<item><link>https://site.example/a</link><enclosure url=\"https://img.example/a.jpg\" type=\"image/jpeg\"/>" +
             open + close + "</item>");
}

struct FeedCase {
  const char* what;
  std::string text;
  std::optional<Items> expected;
};

TEST(FeedReader, TakesTheJpegPictureOfEachItemWithItsPage) {
  const FeedCase cases[] = {
      {"RSS enclosures: JPEG kept, other types passed over",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="https://img.example/a.jpg" length="9" type="image/jpeg"/></item>
              <item><link>https://site.example/b</link><enclosure url="https://img.example/b.mp3" type="audio/mpeg"/></item>
              <item><link>https://site.example/c</link><enclosure url="https://img.example/c.png" type="image/png"/></item>
              <item><link>https://site.example/d</link><enclosure url="https://img.example/d" type=" Image/JPEG; q=1"/></item>
              <item><link>https://site.example/e</link><enclosure url="https://img.example/e.png" type="image/jpeg"/></item>)"),
       Items{{"https://img.example/a.jpg", "https://site.example/a"},
             {"https://img.example/d", "https://site.example/d"},
             {"https://img.example/e.png", "https://site.example/e"}}},
      {"no type: the name decides",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="https://img.example/a.JPEG?size=large"/></item>
              <item><link>https://site.example/b</link><enclosure url="https://img.example/b.gif"/></item>
              <item><link>https://site.example/c</link><media:content url="https://img.example/c.jfif"/></item>)"),
       Items{{"https://img.example/a.JPEG?size=large", "https://site.example/a"},
             {"https://img.example/c.jfif", "https://site.example/c"}}},
      {"Media RSS: a group's largest picture, else the first content, before an enclosure",
       Rss(R"(<item><link>https://site.example/g</link>
                <enclosure url="https://img.example/enclosure.jpg" type="image/jpeg"/>
                <media:group>
                  <media:content url="https://img.example/small.jpg" type="image/jpeg" width="320" height="240"/>
                  <media:content url="https://img.example/huge.png" type="image/png" width="8000" height="6000"/>
                  <media:content url="https://img.example/large.jpg" type="image/jpeg" width="2048" height="1536"/>
                  <media:content url="https://img.example/medium.jpg" type="image/jpeg" width="1024" height="768"/>
                  <media:content url="https://img.example/clip.mp4" medium="video" width="9000" height="9000"/>
                </media:group></item>
              <item><link>https://site.example/c</link>
                <media:content url="https://img.example/first.jpg" medium="image"/>
                <media:content url="https://img.example/second.jpg" medium="image" width="4000" height="3000"/>
                <enclosure url="https://img.example/enclosure.jpg" type="image/jpeg"/></item>
              <item><link>https://site.example/v</link><media:content url="https://img.example/v.jpg" medium="video"/></item>)"),
       Items{{"https://img.example/large.jpg", "https://site.example/g"},
             {"https://img.example/first.jpg", "https://site.example/c"}}},
      {"the Media RSS namespace without its trailing slash",
       R"(<rss version="2.0" xmlns:m="http://search.yahoo.com/mrss"><channel><item><link>https://site.example/a</link>
            <m:content url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       Items{{"https://img.example/a.jpg", "https://site.example/a"}}},
      {"URLs resolved against the feed: relative, protocol-relative, entity-encoded, blanks around",
       Rss(R"(<item><link>
                 ../page?a=1&amp;b=2
              </link><enclosure url="img/a b.jpg" type="image/jpeg"/></item>
              <item><link>//other.example/p</link><enclosure url="//cdn.example/%C3%A9.jpg" type="image/jpeg"/></item>
              <item><link>https://site.example/&#233;</link><enclosure url="/root.jpg?x=1&amp;y=2" type="image/jpeg"/></item>)"),
       Items{{"https://feeds.example/x/img/a%20b.jpg", "https://feeds.example/page?a=1&b=2"},
             {"https://cdn.example/%C3%A9.jpg", "https://other.example/p"},
             {"https://feeds.example/root.jpg?x=1&y=2", "https://site.example/%c3%a9"}}},
      {"an item without a page link: the channel's, else the picture itself",
       Rss(R"(<item><enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item>
              <item><link>javascript:alert(1)</link><enclosure url="https://img.example/b.jpg" type="image/jpeg"/></item>)"),
       Items{{"https://img.example/a.jpg", "https://site.example/"}, {"https://img.example/b.jpg", "https://site.example/"}}},
      {"no channel link either",
       Rss(R"(<item><enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item>)", ""),
       Items{{"https://img.example/a.jpg", "https://img.example/a.jpg"}}},
      {"pictures off http(s) are passed over",
       Rss(R"(<item><link>https://site.example/a</link><enclosure url="file:///etc/passwd" type="image/jpeg"/></item>
              <item><link>https://site.example/b</link><enclosure url="ftp://img.example/b.jpg" type="image/jpeg"/></item>
              <item><link>https://site.example/c</link><enclosure url="data:image/jpeg;base64,/9j/" type="image/jpeg"/></item>)"),
       Items{}},
      {"Atom: enclosure links, the alternate link (rel or none) as the page",
       Atom(R"(<entry><title>a</title><link href="https://site.example/a"/>
                 <link rel="enclosure" type="image/jpeg" href="https://img.example/a.jpg"/></entry>
               <entry><link rel="enclosure" type="image/jpeg" href="b.jpg"/><link rel="related" href="https://x.example/"/>
                 <link rel="alternate" type="text/html" href="/b"/></entry>
               <entry><link href="https://site.example/c"/><link rel="enclosure" type="image/png" href="https://img.example/c.png"/></entry>
               <entry><link rel="enclosure" type="image/jpeg" href="https://img.example/d.jpg"/></entry>
               <entry><link href="https://site.example/e"/><media:content url="https://img.example/e.jpg" type="image/jpeg"/></entry>)"),
       Items{{"https://img.example/a.jpg", "https://site.example/a"},
             {"https://feeds.example/x/b.jpg", "https://feeds.example/b"},
             {"https://img.example/d.jpg", "https://site.example/atom-home"},
             {"https://img.example/e.jpg", "https://site.example/e"}}},
      {"a doctype without entity declarations is read",
       R"(<?xml version="1.0"?><!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" "http://my.netscape.com/publish/formats/rss-0.91.dtd">
          <rss version="0.91"><channel><item><link>https://site.example/a</link><enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       Items{{"https://img.example/a.jpg", "https://site.example/a"}}},
      // 0x80 is the euro sign in windows-1252 and a C1 control in ISO-8859-1;
      // 0xC0 is a Cyrillic A in windows-1251 and KOI8-R's small yu.
      {"windows-1252",
       Encoded("windows-1252", "<title>\x93" "caf\xE9\x94</title>", "\x80"),
       Items{{"https://img.example/a.jpg", "https://site.example/%e2%82%ac"}}},
      {"windows-1251", Encoded("Windows-1251", "", "\xC0"),
       Items{{"https://img.example/a.jpg", "https://site.example/%d0%90"}}},
      {"KOI8-R", Encoded("koi8-r", "", "\xC0"), Items{{"https://img.example/a.jpg", "https://site.example/%d1%8e"}}},
      {"ISO-8859-1, expat's own", Encoded("ISO-8859-1", "", "\xE9"),
       Items{{"https://img.example/a.jpg", "https://site.example/%c3%a9"}}},
      {"a multi-byte encoding a byte map cannot hold", Encoded("Shift_JIS", "", "\x82\xA0"), std::nullopt},
      {"an encoding nobody knows", Encoded("x-no-such-thing", "", "a"), std::nullopt},
      {"an empty feed", Rss(""), Items{}},
      {"nested as deep as a feed may be", NestedRss(kMaxFeedDepth),
       Items{{"https://img.example/a.jpg", "https://site.example/a"}}},
      {"nested deeper", NestedRss(kMaxFeedDepth + 1), std::nullopt},
      {"HTML where a feed was expected",
       "<!DOCTYPE html><html><head><title>x</title></head><body><p>Not here<br></body></html>", std::nullopt},
      {"XHTML: well-formed, but no feed",
       R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><a href="a.jpg">a</a></body></html>)", std::nullopt},
      {"RSS cut short", Rss(R"(<item><link>https://site.example/a</link>)").substr(0, 150), std::nullopt},
      {"not XML at all", "\xFF\xD8\xFF\xE0 JFIF", std::nullopt},
      {"empty", "", std::nullopt},
      {"billion laughs",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
          <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
          <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
          <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>
          <rss version="2.0"><channel><item><link>https://site.example/&h;</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       std::nullopt},
      {"an external entity naming a local file",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
          <rss version="2.0"><channel><item><link>https://site.example/&secret;</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       std::nullopt},
      {"an external parameter entity",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY % ext SYSTEM "file:///etc/hostname"> %ext;]>
          <rss version="2.0"><channel><item><link>https://site.example/a</link>
          <enclosure url="https://img.example/a.jpg" type="image/jpeg"/></item></channel></rss>)",
       std::nullopt},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Feed(c.text), c.expected);
  }
}

TEST(FeedReader, KeepsAtMostItsBoundOfItems) {
  std::string items;
  for (std::size_t i = 0; i < kMaxFeedItems + 5; ++i) {
    items += "<item><enclosure url=\"https://img.example/" + std::to_string(i) + ".jpg\" type=\"image/jpeg\"/></item>";
  }
  const std::optional<Items> feed = Feed(Rss(items));
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->size(), kMaxFeedItems);
  EXPECT_EQ(feed->back().first, "https://img.example/" + std::to_string(kMaxFeedItems - 1) + ".jpg");
}

// Each item without a page link of its own takes the feed's: a long one
// would be copied a thousand times.
TEST(FeedReader, KeepsEveryPageLinkToItsBound) {
  const std::string link = "https://site.example/" + std::string(3 * kMaxLinkText, 'a');
  const std::string enclosure = R"(<enclosure url="https://img.example/a.jpg" type="image/jpeg"/>)";
  const std::string atom_enclosure = R"(<link rel="enclosure" type="image/jpeg" href="https://img.example/a.jpg"/>)";
  const std::pair<const char*, std::string> feeds[] = {
      {"an RSS channel's link", Rss("<item>" + enclosure + "</item>", "<link>" + link + "</link>")},
      {"an RSS item's link", Rss("<item><link>" + link + "</link>" + enclosure + "</item>")},
      {"an Atom feed's link",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><link href=")" + link + R"("/><entry>)" + atom_enclosure + "</entry></feed>"},
      {"an Atom entry's link",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><link href=")" + link + R"("/>)" + atom_enclosure + "</entry></feed>"},
  };
  for (const auto& [what, text] : feeds) {
    const std::optional<Items> feed = Feed(text);
    ASSERT_TRUE(feed && feed->size() == 1) << what;
    EXPECT_LE(feed->front().second.size(), kMaxLinkText) << what;
  }
}

struct PageCase {
  const char* what;
  std::string html;
  std::vector<std::string> feeds;
  std::optional<std::string> edit_uri;
};

TEST(PageReader, FindsFeedLinksAndTheWikiApi) {
  const std::string url = "https://commons.example/wiki/Category:Featured_pictures";
  const PageCase cases[] = {
      {"a MediaWiki page: a protocol-relative EditURI beside its recent-changes feed",
       R"(<!DOCTYPE html><html class="client-nojs" lang="en"><head><meta charset="UTF-8">
          <title>Category:Featured pictures</title><script>RLCONF={"wgPageName":"Category:Featured_pictures"};</script>
          <link rel="EditURI" type="application/rsd+xml" href="//commons.example/w/api.php?action=rsd">
          <link rel="alternate" type="application/atom+xml" title="Atom feed" href="/w/index.php?title=Special:RecentChanges&amp;feed=atom">
          </head><body><div id="content">...</div></body></html>)",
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
       {"https://commons.example/wiki/feed/", "https://blog.example/atom.xml"},
       std::nullopt},
      {"a <base href> changes what links resolve against; only the first counts",
       R"(<head><base href="https://static.example/gallery/"><base href="https://elsewhere.example/">
          <link rel=alternate type=application/rss+xml href=photos.rss></head>)",
       {"https://static.example/gallery/photos.rss"},
       std::nullopt},
      {"tag soup: unclosed elements, stray end tags, links in the body",
       "<html><head><title>x<p><div></span><body><table><tr><td>"
       "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"/late.atom\">",
       {"https://commons.example/late.atom"},
       std::nullopt},
      {"no links", "<p>hello", {}, std::nullopt},
      {"not HTML at all", std::string("\x00\xFF\xD8\x00junk", 8), {}, std::nullopt},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PageLinks links = ReadPageLinks(c.html, url);
    EXPECT_EQ(links.feeds, c.feeds);
    EXPECT_EQ(links.edit_uri, c.edit_uri);
  }
}

TEST(PageReader, DeepNestingIsReadWithoutRecursion) {
  std::string html = "<html><head><link rel=\"EditURI\" href=\"/w/api.php?action=rsd\"></head><body>";
  for (int i = 0; i < 200'000; ++i) html += "<div>";
  EXPECT_EQ(ReadPageLinks(html, "http://wiki.example/x").edit_uri, "http://wiki.example/w/api.php?action=rsd");
}

TEST(WikiApi, TheApiAndThePageTitle) {
  EXPECT_EQ(ApiUrl("https://commons.example/w/api.php?action=rsd"), "https://commons.example/w/api.php");
  const std::string wikimedia = R"({"batchcomplete":true,"query":{"general":{"articlepath":"/wiki/$1","script":"/w/index.php"}}})";
  const std::string plain = R"({"query":{"general":{"articlepath":"/index.php/$1"}}})";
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
  const Continuation from = {{"iicontinue", "Étoile & co.jpg|20240101120000"}, {"gcmcontinue", "file|4142|123"},
                             {"continue", "gcmcontinue||"}};
  const std::optional<std::string> request =
      CategoryRequest("https://commons.example/w/api.php", "Category:A & B+C", 50, from);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->starts_with("https://commons.example/w/api.php?")) << *request;
  for (const auto& [name, value] : from) EXPECT_EQ(QueryValue(*request, name), value) << name;
  EXPECT_EQ(QueryValue(*request, "gcmtitle"), "Category:A & B+C");
  EXPECT_EQ(QueryValue(*request, "iiurlwidth"), "1920");
  EXPECT_EQ(QueryValue(*request, "gcmlimit"), "50");
}

// An empty category's answer whose objects and arrays nest `depth` deep.
std::string NestedAnswer(int depth) {
  return R"({"batchcomplete":true,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(WikiApi, ACategoryPageGivesItsJpegFilesAndWhereToGoOn) {
  const std::string api = "https://commons.example/w/api.php";
  const struct {
    const char* what;
    std::string answer;
    std::optional<Items> files;
    Continuation next;
  } cases[] = {
      {"scaled JPEGs; other types and files still waiting for their scaled URL passed over",
       R"({"continue":{"iicontinue":"Next.jpg|20240101","gcmcontinue":"file|X|9","continue":"gcmcontinue||"},
           "query":{"pages":[
             {"pageid":1,"ns":6,"title":"File:A.jpg","imagerepository":"local","imageinfo":[{"thumburl":"https://upload.example/thumb/a/ab/A.jpg/1920px-A.jpg",
               "thumbwidth":1920,"thumbheight":1280,"url":"https://upload.example/a/ab/A.jpg","descriptionurl":"https://commons.example/wiki/File:A.jpg","mime":"image/jpeg"}]},
             {"pageid":2,"ns":6,"title":"File:B.png","imageinfo":[{"thumburl":"https://upload.example/b.png","descriptionurl":"https://commons.example/wiki/File:B.png","mime":"image/png"}]},
             {"pageid":3,"ns":6,"title":"File:Later.jpg","imagerepository":"local"},
             {"pageid":4,"ns":6,"title":"File:Small.jpg","imageinfo":[{"url":"//upload.example/s/Small.jpg","descriptionurl":"//commons.example/wiki/File:Small.jpg","mime":"image/jpeg"}]},
             {"pageid":5,"ns":6,"title":"File:C.jpg","imageinfo":[{"thumburl":"javascript:x","url":"file:///etc/passwd","mime":"image/jpeg"}]}
           ]}})",
       Items{{"https://upload.example/thumb/a/ab/A.jpg/1920px-A.jpg", "https://commons.example/wiki/File:A.jpg"},
             {"https://upload.example/s/Small.jpg", "https://commons.example/wiki/File:Small.jpg"}},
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
    ASSERT_EQ(page.has_value(), c.files.has_value());
    if (!page) continue;
    Items files;
    for (const PictureLink& file : page->files) files.emplace_back(file.picture, file.page);
    EXPECT_EQ(files, *c.files);
    EXPECT_EQ(page->next, c.next);
  }
}

TEST(WebUrl, ResolvesAsABrowserDoesAndKeepsOnlyHttp) {
  const std::string base = "https://site.example/a/b?q=1#f";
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
  for (const char* url : {"https://commons.wikimedia.org/wiki/Category:Featured_pictures", "HTTP://x.example"}) {
    EXPECT_TRUE(IsWebUrl(url)) << url;
  }
  for (const char* url : {"/home/me/https://x", "~/pictures", "file:///tmp", "https://", "https//x.example", "ftp://x"}) {
    EXPECT_FALSE(IsWebUrl(url)) << url;
  }
}

TEST(Settings, ASizeWithItsUnit) {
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

}  // namespace
