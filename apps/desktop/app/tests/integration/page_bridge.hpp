#pragma once
// The page bridge started on an application, holding the main window's
// cookie, and commands called through it as the pages call them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zentar/base/json.hpp"
#include "zentar/framework/bridge.hpp"

namespace zentar::desktop::page_test {

struct PageBridge {
  std::unique_ptr<framework::Bridge> bridge;
  std::string cookie;  // "zentar_main=…"

  // Serves a bare page for every asset; fails the test when it cannot start.
  void start(framework::App& app) {
    framework::BridgeOptions options;
    options.assets = [](std::string_view) -> std::optional<std::string> { return "<!doctype html>"; };
    auto started = framework::Bridge::start(app, options);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    auto res = client().Get(bridge->address("main").substr(bridge->origin().size()));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 303);
    const std::string set = res->get_header_value("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
  }
  void stop() {
    if (bridge) bridge->stop();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(60, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }

  // The status and the parsed answer of one call; status 0 when none came.
  std::pair<int, base::json::Json> call(std::string_view command, const std::string& body) const {
    auto res = client().Post("/invoke/" + std::string(command) + "?window=main", {{"Cookie", cookie}}, body,
                             "application/json");
    if (!res) return {0, base::json::Json()};
    return {res->status, base::json::Json::parse(res->body)};
  }
};

}  // namespace zentar::desktop::page_test
