# Precompiled headers: the standard library, GoogleTest and the Boost headers are the bulk
# of what every source parses, and a clean build (what CI does three times over) parses
# them once per target instead of once per source. Only headers from outside the project
# go in, so an edit to the project's own headers never rebuilds a precompiled one.
#
# Targets whose compile flags and definitions are the same share one precompiled header
# (REUSE_FROM); a target with its own definitions (Boost's, VRD_SOURCE_DIR) gets its own.
# -Winvalid-pch, which CMake adds, turns a header that does not fit into a build error
# under VRD_WERROR, so a sharing that stops being valid shows at once.
#
# Only with clang by default: there a source of the network layer compiles in half the
# time with them (clang loads what a source uses from the header, and CMake has the
# templates instantiated in it once). GCC's precompiled header is a memory image it loads
# whole, some 250 MB with Asio, Beast and the sanitizers, which costs a small source more
# than it saves, and the GCC build as a whole came out even; it goes without.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(vrd_pch_default ON)
else()
  set(vrd_pch_default OFF)
endif()
option(VRD_PCH "Precompile the standard, GoogleTest and Boost headers" ${vrd_pch_default})

set(VRD_PCH_STD <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
                <string_view> <utility> <vector>)
# What the network layer and its tests take from Asio and Beast.
set(VRD_PCH_NET
    <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/buffer.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/error.hpp>
    <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp> <boost/beast/core/error.hpp>
    <boost/beast/core/flat_buffer.hpp> <boost/beast/http/message.hpp> <boost/beast/http/parser.hpp>
    <boost/beast/http/string_body.hpp> <boost/beast/websocket/stream.hpp>)

# vrd_pch(<target> <headers>...) or vrd_pch(<target> REUSE_FROM <other>)
function(vrd_pch target)
  if(NOT VRD_PCH OR NOT TARGET ${target})
    return()
  endif()
  if(ARGV1 STREQUAL "REUSE_FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
