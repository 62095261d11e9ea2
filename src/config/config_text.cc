#include "config/config_text.h"

#include <optional>
#include <vector>

#include "core/notation.h"

namespace encship {
namespace {

// A value laid out in the record notation: a plain text, a record with
// named fields, Some(value), or a list. None and numbers are plain texts.
struct Node {
  enum class Kind { Text, Record, Some, List } kind = Kind::Text;
  std::string text;                // Text: the value; Record: the label
  std::vector<std::string> names;  // Record: the field names
  std::vector<Node> items;         // Record: the field values; List: elements; Some: the value
};

struct NamedNode {
  std::string name;
  Node value;
};

Node text(std::string value) { return Node{Node::Kind::Text, std::move(value), {}, {}}; }

Node record(std::string label, std::vector<NamedNode> fields) {
  Node node{Node::Kind::Record, std::move(label), {}, {}};
  for (auto& field : fields) {
    node.names.push_back(std::move(field.name));
    node.items.push_back(std::move(field.value));
  }
  return node;
}

Node optional(const std::optional<Node>& value) {
  if (!value) return text("None");
  return Node{Node::Kind::Some, {}, {}, {*value}};
}

Node node_of(const Server& server) {
  auto optional_text = [](const std::optional<std::string>& value) {
    return optional(value ? std::optional<Node>(text(quoted(*value))) : std::nullopt);
  };
  std::vector<NamedNode> fields = {
      {"host", text(quoted(server.host))},
      {"port", text(std::to_string(server.port))},
      {"user", text(quoted(server.user))},
      // Only a key login may leave the password out.
      {"password", text(server.password ? "***" : "None")},
      {"serverkey", optional_text(server.serverkey)},
      {"runafterupload", optional_text(server.runafterupload)},
      {"debug", optional(server.debug ? std::optional<Node>(text(*server.debug ? "true" : "false"))
                                      : std::nullopt)}};
  // The later keys show only when set, so that a configuration without
  // them is shown as it always was.
  if (server.protocol) {
    fields.push_back({"protocol", optional(text(quoted(protocol_name(*server.protocol))))});
  }
  if (server.privatekey) fields.push_back({"privatekey", optional_text(server.privatekey)});
  if (server.passphrase) fields.push_back({"passphrase", optional(text("***"))});
  if (server.timeout)
    fields.push_back({"timeout", optional(text(std::to_string(*server.timeout)))});
  return record("Server", std::move(fields));
}

Node node_of(const Encodings& encodings) {
  return record("Encodings",
                {{"from", text(quoted(encodings.from))}, {"to", text(quoted(encodings.to))}});
}

Node node_of(const File& file) {
  return record("File", {{"source", text(quoted(file.source))},
                         {"uploadpath", text(quoted(file.uploadpath))},
                         {"tmp", text(quoted(file.tmp))}});
}

Node node_of(const Config& config) {
  Node files{Node::Kind::List, {}, {}, {}};
  for (const File& file : config.file) files.items.push_back(node_of(file));
  return record("Config", {{"upload", node_of(config.upload)},
                           {"encodings", node_of(config.encodings)},
                           {"file", std::move(files)}});
}

void write_compact(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::Text: out += node.text; return;
    case Node::Kind::Record:
      out += node.text + " { ";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += node.names[i] + ": ";
        write_compact(node.items[i], out);
      }
      out += " }";
      return;
    case Node::Kind::Some:
      out += "Some(";
      write_compact(node.items.front(), out);
      out += ")";
      return;
    case Node::Kind::List:
      out += "[";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ", ";
        write_compact(node.items[i], out);
      }
      out += "]";
      return;
  }
}

// Four spaces per level; a nested value opens at the end of its line and
// closes on a line of its own at the level where it opened.
void write_expanded(const Node& node, std::size_t level, std::string& out) {
  const std::string indent(4 * level, ' ');
  const std::string inner(4 * (level + 1), ' ');
  switch (node.kind) {
    case Node::Kind::Text: out += node.text; return;
    case Node::Kind::Record:
      out += node.text + " {\n";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        out += inner + node.names[i] + ": ";
        write_expanded(node.items[i], level + 1, out);
        out += i + 1 < node.items.size() ? ",\n" : "\n";
      }
      out += indent + "}";
      return;
    case Node::Kind::Some:
      out += "Some(\n" + inner;
      write_expanded(node.items.front(), level + 1, out);
      out += "\n" + indent + ")";
      return;
    case Node::Kind::List:
      if (node.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        out += inner;
        write_expanded(node.items[i], level + 1, out);
        out += i + 1 < node.items.size() ? ",\n" : "\n";
      }
      out += indent + "]";
      return;
  }
}

}  // namespace

std::string compact_form(const Config& config) {
  std::string out;
  write_compact(node_of(config), out);
  return out;
}

std::string expanded_form(const Config& config) {
  std::string out;
  write_expanded(node_of(config), 0, out);
  return out;
}

}  // namespace encship
