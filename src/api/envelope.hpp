// The envelope of every JSON endpoint: one request record in, one JSON value (or an
// error object) out.
#pragma once
#include <string_view>
#include <utility>

#include "api/http.hpp"
#include "json/writer.hpp"
#include "world/records.hpp"

namespace vrd::api {

inline constexpr std::string_view kPostRequired = "POST obrigatório";
inline constexpr std::string_view kBadJSON = "JSON inválido";
inline constexpr std::string_view kSaveFailed = "Falha ao salvar";

// Reads the body into req. False when it was refused; the error reply is then written.
bool decode(const Request& rq, Response& rs, Req& req);

// Writes one JSON value, compact, followed by a line feed. writeValue receives the
// writer. A value that JSON cannot hold (a non-finite float) leaves the body empty.
template <class F>
void reply(Response& rs, F&& writeValue) {
  rs.contentType = "application/json";
  rs.body.clear();
  json::Writer w(rs.body);
  std::forward<F>(writeValue)(w);
  if (!w.ok()) {
    rs.body.clear();
    return;
  }
  rs.body.push_back('\n');
}

// Writes {"error": text} with the status.
void fail(Response& rs, int status, std::string_view text);

}  // namespace vrd::api
