-- wrk script for the load runs: every connection plays one of the logged-in players.
--
-- Environment:
--   VRD_MODE     static | state | move | pvp
--                static: GET /state.json (the nginx reference, same headers as a poll),
--                        or the path in VRD_PATH
--                state:  GET /api/state
--                move:   POST /api/action "move", each player stepping back and forth
--                        by 0.5 units, always within the speed rule
--                pvp:    POST /api/action "pvp", alternating true and false (saved)
--                guess:  POST /api/login with a wrong password, for the account in
--                        VRD_GUESS_NAME, or with VRD_GUESS_NAMES=N for the accounts
--                        filler00000 .. filler(N-1) in turn (no tokens needed)
--   VRD_TOKENS   file of "name token" lines
--   VRD_THREADS  the -t given to wrk (tokens are dealt out to the threads)
--   VRD_DELAY_MS pause before each request of a connection (0: as fast as possible)
--
-- Prints one line "RESULT key=value ..." and, for modes that count replies, one
-- "REPLY status count text" line per distinct refused reply.

local mode = os.getenv("VRD_MODE") or "state"
local delayMs = tonumber(os.getenv("VRD_DELAY_MS") or "0")
local staticPath = os.getenv("VRD_PATH") or "/state.json"
local threads = {}
local nextThread = 0

function setup(thread)
  thread:set("tid", nextThread)
  nextThread = nextThread + 1
  table.insert(threads, thread)
end

local players = {}  -- this thread's share: {token, x, z, step}
local turn = 0
replies = {}        -- "status text" -> count, read back by done()

local guessName = os.getenv("VRD_GUESS_NAME") or "load19"
local guessNames = tonumber(os.getenv("VRD_GUESS_NAMES") or "0")

function init(args)
  if mode == "guess" then return end
  local nthreads = tonumber(os.getenv("VRD_THREADS") or "2")
  local i = 0
  for line in io.lines(os.getenv("VRD_TOKENS")) do
    local token = line:match("^%S+%s+(%S+)")
    if token and i % nthreads == tid then
      -- Spread the players along x so that they do not stand on one another.
      table.insert(players, {token = token, x = 120 + (i % 20) * 0.5, z = 125, step = 0})
    end
    i = i + 1
  end
end

local function nextPlayer()
  turn = turn % #players + 1
  return players[turn]
end

function request()
  if mode == "guess" then
    local name = guessName
    if guessNames > 0 then
      turn = turn + 1
      name = string.format("filler%05d", (turn * 7 + tid * 131) % guessNames)
    end
    return wrk.format("POST", "/api/login", {["Content-Type"] = "application/json"},
                      '{"name":"' .. name .. '","password":"not-the-password"}')
  end
  local p = nextPlayer()
  local headers = {["Authorization"] = "Bearer " .. p.token}
  if mode == "static" then
    return wrk.format("GET", staticPath, headers)
  elseif mode == "state" then
    return wrk.format("GET", "/api/state", headers)
  end
  headers["Content-Type"] = "application/json"
  local body
  p.step = 1 - p.step
  if mode == "move" then
    -- Both points are exact in binary, so the step is exactly 0.5 units.
    body = string.format('{"action":"move","x":%.1f,"z":%.1f,"yaw":%d}', p.x + 0.5 * p.step, p.z, p.step)
  else
    body = string.format('{"action":"pvp","value":%s}', p.step == 1 and "true" or "false")
  end
  return wrk.format("POST", "/api/action", headers, body)
end

if delayMs > 0 then
  function delay()
    return delayMs
  end
end

if mode == "move" or mode == "pvp" or mode == "guess" then
  function response(status, headers, body)
    if status >= 300 then
      -- Waits told in the text vary; one line per kind of reply.
      local key = status .. " " .. (body:match('"error":"([^"]*)"') or body:sub(1, 60)):gsub("%d+", "N")
      replies[key] = (replies[key] or 0) + 1
    end
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  local secs = summary.duration / 1e6
  io.write(string.format(
      "RESULT requests=%d seconds=%.2f rps=%.1f p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f non2xx=%d sockerr=%d\n",
      summary.requests, secs, summary.requests / secs, latency:percentile(50) / 1e3,
      latency:percentile(90) / 1e3, latency:percentile(99) / 1e3, latency.max / 1e3, e.status,
      e.connect + e.read + e.write + e.timeout))
  local all = {}
  for _, t in ipairs(threads) do
    for k, n in pairs(t:get("replies") or {}) do all[k] = (all[k] or 0) + n end
  end
  for k, n in pairs(all) do
    local status, text = k:match("^(%d+) (.*)$")
    io.write(string.format("REPLY %s %d %s\n", status, n, text))
  end
end
