// The command table as the interface sees it: every command's name and the keys and JSON types
// of the arguments the page sends. The interface keeps a copy beside its services object and
// checks every call it makes against it, so a key renamed on one side fails on both.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kInterfaceCopy = YORL_SOURCE_DIR "/web/src/app/services/contract/native-commands.json";

std::string table_json() {
  Json commands = Json::object();
  for (const auto& entry : yorl::commands::command_table()) {
    Json arguments = Json::array();
    for (const auto& argument : entry.arguments) {
      arguments.push_back(
          {{"key", std::string(argument.key)}, {"type", std::string(argument.type)}, {"optional", argument.optional}});
    }
    commands[std::string(entry.name)] = {
        {"kind", entry.kind == yorl::commands::CommandKind::sync ? "sync" : "async"},
        {"arguments", std::move(arguments)},
    };
  }
  return Json{{"commands", std::move(commands)}}.dump(2) + "\n";
}

TEST(CommandTable, PrintsTheTableTheInterfaceChecksItsCallsAgainst) {
  const std::string table = table_json();
  std::cout << table;
  // YORL_WRITE_COMMAND_TABLE=1 writes the interface's copy after a deliberate change of the table.
  if (const char* write = std::getenv("YORL_WRITE_COMMAND_TABLE"); write != nullptr && std::string(write) == "1") {
    std::ofstream(kInterfaceCopy, std::ios::binary) << table;
  }
  std::ifstream file(kInterfaceCopy, std::ios::binary);
  ASSERT_TRUE(file) << "missing " << kInterfaceCopy;
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), table) << "the interface's copy of the command table is out of date: run this test with "
                                  "YORL_WRITE_COMMAND_TABLE=1 and check the interface's calls";
}

}  // namespace
