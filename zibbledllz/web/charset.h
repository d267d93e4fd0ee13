// The character set of a text from the web, and the text in UTF-8, which is
// what the readers parse: libxml2 is told the text is UTF-8 and to ignore
// what the text declares, so that no encoding is applied twice and no
// conversion error ever reaches libxml2 (whose encoding errors go to
// standard error whatever its options say).
//
// Which encoding applies, first match wins:
//   a feed (XML, RFC 7303): the byte-order mark; the HTTP charset when the
//     media type is an XML one; UTF-16 told by its first bytes; the XML
//     declaration; the HTTP charset of any other media type; UTF-8;
//   a page (HTML): the byte-order mark; the HTTP charset; a <meta> charset
//     within the first 1024 bytes; UTF-8 when the bytes are valid UTF-8,
//     else windows-1252.
// A name the system's iconv does not know is passed over for the next rule.
// Labels are read as browsers read them: ISO-8859-1 and US-ASCII as
// windows-1252, GB2312 and GBK as GB18030, Shift_JIS as windows-31J, EUC-KR
// as windows-949, each a superset of what the label names.
#pragma once

#include <string>
#include <string_view>

// The text in UTF-8 from the given encoding (an iconv name), without its
// byte-order mark. Each byte that does not decode, and each character XML
// does not allow (C0 controls but tab and line ends, U+FFFE, U+FFFF),
// becomes U+FFFD, so a bad byte costs one character and the rest reads.
// An encoding iconv does not know is read as UTF-8.
std::string ToUtf8(std::string_view text, const std::string& encoding);

// The encoding of an XML text, or of an HTML one, by the rules above.
std::string XmlEncoding(std::string_view text, std::string_view content_type);
std::string HtmlEncoding(std::string_view text, std::string_view content_type);

// The charset parameter of a Content-Type, unquoted; empty when it has none.
std::string HttpCharset(std::string_view content_type);
