#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstring>
#include <memory>
#include <optional>

#include "content/format/format_document.h"

namespace yorl::content::format {
namespace {

// Feeds libxml2's reader from the body, window by window.
struct XmlInput {
  BodySource& body;
  std::uint64_t offset = 0;
  std::string window;
  std::size_t pos = 0;
  std::optional<std::string> read_error;
};

int read_input(void* context, char* buffer, int length) {
  auto& in = *static_cast<XmlInput*>(context);
  if (in.pos >= in.window.size()) {
    if (in.offset >= in.body.size()) return 0;
    in.window.clear();
    if (auto read = in.body.read(in.offset, 1 << 20, in.window); !read) {
      in.read_error = read.error();
      return -1;
    }
    in.offset += in.window.size();
    in.pos = 0;
    if (in.window.empty()) return 0;
  }
  const std::size_t n = std::min(static_cast<std::size_t>(length), in.window.size() - in.pos);
  // Bytes for the parser's input buffer, not a C string.
  std::memcpy(buffer, in.window.data() + in.pos, n);  // NOLINT(bugprone-not-null-terminated-result)
  in.pos += n;
  return static_cast<int>(n);
}

int write_output(void* context, const char* buffer, int length) {
  auto& out = *static_cast<LimitedWriter*>(context);
  if (!out.write_all(std::string_view(buffer, static_cast<std::size_t>(length)))) return -1;
  return length;
}

int close_nothing(void*) { return 0; }

struct ReaderErrors {
  std::string first;
};

void on_reader_error(void* context, xmlErrorPtr error) {
  auto& errors = *static_cast<ReaderErrors*>(context);
  if (!errors.first.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  errors.first = message + " at line " + std::to_string(error->line) + " column " + std::to_string(error->int2);
}

void ignore_generic(void*, const char*, ...) {}

struct ReaderDeleter {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
struct WriterDeleter {
  void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};

bool whitespace_only(const xmlChar* text) {
  if (text == nullptr) return true;
  for (const xmlChar* p = text; *p; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Whether the body opens with an XML declaration (after an optional byte order mark).
bool has_declaration(BodySource& body) {
  std::string head;
  if (!body.read(0, 16, head)) return false;
  std::string_view view(head);
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  return view.size() >= 6 && view.starts_with("<?xml") &&
         (view[5] == ' ' || view[5] == '\t' || view[5] == '\n' || view[5] == '\r');
}

// Whether the body holds nothing but white space (the reader would call that malformed).
std::expected<bool, std::string> blank_body(BodySource& body) {
  bool blank = true;
  auto walked = for_each_window(body, 0, 1 << 20, [&](std::uint64_t, std::string_view bytes) {
    for (const char c : bytes) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        blank = false;
        return false;
      }
    }
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return blank;
}

}  // namespace

std::expected<std::string, std::string> format_xml(BodySource& body, unsigned indent, std::size_t limit) {
  auto blank = blank_body(body);
  if (!blank) return std::unexpected(blank.error());
  if (*blank) return std::string();
  // No network, no DTD loading, no entity substitution: an entity reference stays a reference
  // and an external entity or DTD is never read. libxml2 keeps its own depth limit.
  xmlSetGenericErrorFunc(nullptr, ignore_generic);
  XmlInput input{body, 0, {}, 0, std::nullopt};
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForIO(read_input, close_nothing, &input, nullptr, nullptr, options));
  if (!reader) return std::unexpected(std::string("Invalid XML response: cannot start the XML reader"));
  ReaderErrors errors;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), on_reader_error, &errors);

  LimitedWriter out(body.size(), limit);
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(write_output, close_nothing, &out, nullptr);
  if (buffer == nullptr) return std::unexpected(std::string("Cannot format XML response: cannot start the XML writer"));
  std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriter(buffer));  // owns the buffer
  if (!writer) {
    xmlOutputBufferClose(buffer);
    return std::unexpected(std::string("Cannot format XML response: cannot start the XML writer"));
  }
  const std::string unit(indent, ' ');
  xmlTextWriterSetIndent(writer.get(), 1);
  xmlTextWriterSetIndentString(writer.get(), reinterpret_cast<const xmlChar*>(unit.c_str()));

  auto write_failed = [&]() -> std::string {
    return "Cannot format XML response: " + std::string(out.failed() ? kOutputLimitMessage : "the XML writer failed");
  };
  const bool declaration = has_declaration(body);
  bool started = false;
  while (true) {
    const int step = xmlTextReaderRead(reader.get());
    if (step < 0) {
      if (input.read_error) return std::unexpected(*input.read_error);
      return std::unexpected("Invalid XML response: " +
                             (errors.first.empty() ? std::string("malformed XML") : errors.first));
    }
    if (step == 0) break;
    if (declaration && !started) {
      started = true;
      const xmlChar* encoding = xmlTextReaderConstEncoding(reader.get());
      const int standalone = xmlTextReaderStandalone(reader.get());
      if (xmlTextWriterStartDocument(writer.get(), str(xmlTextReaderConstXmlVersion(reader.get())), str(encoding),
                                     standalone == 1   ? "yes"
                                     : standalone == 0 ? "no"
                                                       : nullptr) < 0)
        return std::unexpected(write_failed());
    }
    const xmlTextReaderPtr r = reader.get();
    int rc = 0;
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
        rc = xmlTextWriterStartElement(writer.get(), xmlTextReaderConstName(r));
        while (rc >= 0 && xmlTextReaderMoveToNextAttribute(r) == 1) {
          rc = xmlTextWriterWriteAttribute(writer.get(), xmlTextReaderConstName(r), xmlTextReaderConstValue(r));
        }
        xmlTextReaderMoveToElement(r);
        if (rc >= 0 && empty) rc = xmlTextWriterEndElement(writer.get());
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        rc = xmlTextWriterFullEndElement(writer.get());
        break;
      case XML_READER_TYPE_TEXT:
        if (!whitespace_only(xmlTextReaderConstValue(r)))
          rc = xmlTextWriterWriteString(writer.get(), xmlTextReaderConstValue(r));
        break;
      case XML_READER_TYPE_CDATA:
        rc = xmlTextWriterWriteCDATA(writer.get(), xmlTextReaderConstValue(r));
        break;
      case XML_READER_TYPE_COMMENT:
        rc = xmlTextWriterWriteComment(writer.get(), xmlTextReaderConstValue(r));
        break;
      case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        rc = xmlTextWriterWritePI(writer.get(), xmlTextReaderConstName(r), xmlTextReaderConstValue(r));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE: {
        const std::string ref = "&" + std::string(str(xmlTextReaderConstName(r))) + ";";
        rc = xmlTextWriterWriteRaw(writer.get(), reinterpret_cast<const xmlChar*>(ref.c_str()));
        break;
      }
      case XML_READER_TYPE_DOCUMENT_TYPE: {
        // Written back as it was declared, internal subset included; nothing of it is loaded.
        xmlNodePtr node = xmlTextReaderCurrentNode(r);
        xmlBufferPtr text = xmlBufferCreate();
        if (text == nullptr) return std::unexpected(write_failed());
        xmlNodeDump(text, node ? node->doc : nullptr, node, 0, 0);
        rc = xmlTextWriterWriteRaw(writer.get(), xmlBufferContent(text));
        if (rc >= 0) rc = xmlTextWriterWriteRaw(writer.get(), reinterpret_cast<const xmlChar*>("\n"));
        xmlBufferFree(text);
        break;
      }
      default:  // white space between tags, and the ends of entity content
        break;
    }
    if (rc < 0) return std::unexpected(write_failed());
  }
  if (started) {
    if (xmlTextWriterEndDocument(writer.get()) < 0) return std::unexpected(write_failed());
  }
  if (xmlTextWriterFlush(writer.get()) < 0 || out.failed()) return std::unexpected(write_failed());
  writer.reset();
  if (out.failed()) return std::unexpected(write_failed());
  // The writer ends the document with a line break of its own.
  std::string& bytes = out.bytes();
  while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return std::move(bytes);
}

}  // namespace yorl::content::format
