#include "wikiapi.h"

#include <nlohmann/json.hpp>

#include "asciitext.h"
#include "picturechoice.h"
#include "weburl.h"

namespace {

using nlohmann::json;

// Thrown from the parser's callback to stop it at the depth bound.
struct TooDeep {};

// The answer, or a discarded value when it is no JSON or nests too deep.
json Parse(std::string_view text) {
  try {
    return json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
          // depth counts the containers around the one that starts.
          const bool starts = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
          if (starts && depth >= kMaxJsonDepth) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return json(json::value_t::discarded);
  }
}

const json* Member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string Text(const json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

// The scaled picture when the wiki renders it as JPEG or PNG, which the
// download thread takes as they come or converts quickly; else the
// original. A wiki too old to tell a thumbnail's type renders JPEG and PNG
// files as their own type.
std::string ChosenUrl(const json& info, const std::string& mime) {
  const std::string scaled = Text(Member(info, "thumburl"));
  std::string scaled_mime = AsciiLower(Text(Member(info, "thumbmime")));
  if (scaled_mime.empty()) scaled_mime = mime;
  if (!scaled.empty() && (scaled_mime == "image/jpeg" || scaled_mime == "image/png")) return scaled;
  return Text(Member(info, "url"));
}

}  // namespace

void to_json(json& object, const Continuation& next) {
  object = json::object();
  for (const auto& [name, value] : next) object[name] = value;
}

void from_json(const json& object, Continuation& next) {
  next.clear();
  if (!object.is_object()) return;
  for (const auto& [name, value] : object.items()) {
    if (value.is_string()) next.emplace_back(name, value.get<std::string>());
  }
}

std::optional<std::string> ApiUrl(const std::string& edit_uri) { return WithQuery(edit_uri, {}); }

std::optional<std::string> SiteInfoRequest(const std::string& api) {
  return WithQuery(api, {{"action", "query"}, {"meta", "siteinfo"}, {"siprop", "general"}, {"format", "json"},
                         {"formatversion", "2"}});
}

std::optional<std::string> PageTitle(std::string_view siteinfo, const std::string& page_url) {
  if (std::optional<std::string> title = QueryValue(page_url, "title"); title && !title->empty()) {
    return title;
  }
  const json answer = Parse(siteinfo);
  const json* general = Member(answer, "query") ? Member(*Member(answer, "query"), "general") : nullptr;
  const std::string article_path = Text(general ? Member(*general, "articlepath") : nullptr);
  const std::size_t marker = article_path.find("$1");
  const std::optional<std::string> path = UrlPath(page_url);
  if (marker == std::string::npos || !path) return std::nullopt;
  const std::string_view prefix = std::string_view(article_path).substr(0, marker);
  const std::string_view suffix = std::string_view(article_path).substr(marker + 2);
  if (!path->starts_with(prefix) || !path->ends_with(suffix) ||
      path->size() <= prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  return path->substr(prefix.size(), path->size() - prefix.size() - suffix.size());
}

std::optional<std::string> CategoryRequest(const std::string& api, const std::string& title,
                                           unsigned limit, const Continuation& from) {
  Continuation params = {{"action", "query"},
                         {"format", "json"},
                         {"formatversion", "2"},
                         {"generator", "categorymembers"},
                         {"gcmtitle", title},
                         {"gcmtype", "file"},
                         {"gcmlimit", std::to_string(limit)},
                         {"prop", "imageinfo"},
                         {"iiprop", "url|mime|thumbmime"},
                         {"iiurlwidth", std::to_string(kWikiWidth)}};
  params.insert(params.end(), from.begin(), from.end());
  return WithQuery(api, params);
}

std::optional<CategoryPage> ParseCategoryPage(std::string_view text, const std::string& api) {
  const json answer = Parse(text);
  if (!answer.is_object() || Member(answer, "error")) return std::nullopt;
  CategoryPage page;
  if (const json* next = Member(answer, "continue"); next && next->is_object()) {
    for (const auto& [name, value] : next->items()) {
      if (page.next.size() >= kMaxContinue) break;
      page.next.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  const json* query = Member(answer, "query");
  // A category without files answers with no query at all.
  if (!query) return Member(answer, "batchcomplete") || !page.next.empty() ? std::optional(page) : std::nullopt;
  const json* pages = Member(*query, "pages");
  if (!pages || !(pages->is_array() || pages->is_object())) return page;
  // formatversion=2 gives an array; older wikis an object keyed by page id.
  for (const json& file : *pages) {
    if (page.files.size() >= kMaxWikiFiles) break;
    const json* infos = Member(file, "imageinfo");
    if (!infos || !infos->is_array() || infos->empty()) continue;
    const json& info = infos->front();
    const std::string mime = AsciiLower(Text(Member(info, "mime")));
    if (!IsListedFormat(mime, "")) continue;
    const std::string picture_url = ChosenUrl(info, mime);
    const std::optional<std::string> picture = ResolveUrl(api, picture_url);
    if (!picture) continue;
    const std::optional<std::string> description = ResolveUrl(api, Text(Member(info, "descriptionurl")));
    page.files.push_back({*picture, description.value_or(*picture)});
  }
  return page;
}
