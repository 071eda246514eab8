#include "MarquellTcpModule.h"

#include <any>
#include <cmath>

#include "platform/foundation/Base64.h"

using foundation::Value;
using rn::RCTPromiseRejectBlock;
using rn::RCTPromiseResolveBlock;

namespace {

rn::RCTModuleRegistrar<MarquellTcpModule> registrar{
    "MarquellTcpModule",
    "",
    false,
    {rn::RCTMethod("connect", &MarquellTcpModule::connect), rn::RCTMethod("write", &MarquellTcpModule::write),
     rn::RCTMethod("startTls", &MarquellTcpModule::startTls), rn::RCTMethod("close", &MarquellTcpModule::close)}};

constexpr double kConnectTimeoutSeconds = 30.0;
constexpr double kWriteTimeoutSeconds = 30.0;
constexpr long kTag = 0;

constexpr const char* kConnectReplaced = "Connection replaced by a new connect with the same id";
constexpr const char* kStartTlsReplaced = "TLS upgrade replaced by a new startTls with the same id";

// JavaScript passes 1 to 65535; like an unsigned 16-bit conversion, other
// numbers wrap, and values that are no integer at all become 0 instead of
// undefined behaviour.
uint16_t portFromNumber(double port) {
  if (!std::isfinite(port) || std::fabs(port) >= 9.0e18) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(port));
}

std::optional<std::string> connectionIdOf(const net::TcpSocket& socket) {
  std::any data = socket.userData();
  if (const std::string* id = std::any_cast<std::string>(&data)) return *id;
  return std::nullopt;
}

template <typename Map>
typename Map::mapped_type take(Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return {};
  typename Map::mapped_type value = std::move(it->second);
  map.erase(it);
  return value;
}

// A waiting promise's two callbacks, which are stored and removed together.
struct Pending {
  RCTPromiseResolveBlock resolve;
  RCTPromiseRejectBlock reject;
};

using Resolvers = std::unordered_map<std::string, RCTPromiseResolveBlock>;
using Rejecters = std::unordered_map<std::string, RCTPromiseRejectBlock>;

Pending takePending(Resolvers& resolvers, Rejecters& rejecters, const std::string& id) {
  return Pending{take(resolvers, id), take(rejecters, id)};
}

void storePending(Resolvers& resolvers, Rejecters& rejecters, const std::string& id, RCTPromiseResolveBlock resolve,
                  RCTPromiseRejectBlock reject) {
  resolvers[id] = std::move(resolve);
  rejecters[id] = std::move(reject);
}

}  // namespace

MarquellTcpModule::MarquellTcpModule() : _socketQueue(dispatch::createSerialQueue("com.marquell.tcp")) {}

// The maps release the sockets, which closes their connections; the delegate
// is held weakly, so no callback reaches this instance afterwards.
MarquellTcpModule::~MarquellTcpModule() = default;

std::vector<std::string> MarquellTcpModule::supportedEvents() { return {"onTcpData", "onTcpError", "onTcpClose"}; }

foundation::Object MarquellTcpModule::defaultTlsSettingsForHost(const std::string& host) const {
  return foundation::Object{{net::kTcpSocketTlsPeerName, host},
                            {net::kTcpSocketTlsManualTrustEvaluation, false},
                            {net::kTcpSocketTlsMinimumProtocolVersion, static_cast<int>(net::kTcpSocketTls12)}};
}

void MarquellTcpModule::connect(std::string connId, std::optional<std::string> hostArg, double port, bool secure,
                                RCTPromiseResolveBlock resolve, RCTPromiseRejectBlock reject) {
  const std::string host = hostArg.value_or("");
  auto self = std::static_pointer_cast<MarquellTcpModule>(shared_from_this());
  std::shared_ptr<net::TcpSocket> socket = net::TcpSocket::create(std::weak_ptr<net::TcpSocketDelegate>(self),
                                                                  _socketQueue);
  std::weak_ptr<net::TcpSocket> weakSocket = socket;
  auto flow = std::make_shared<rn::RCTFlowGate>(kFlowHighMark, kFlowLowMark, [weakSocket](bool paused) {
    if (auto s = weakSocket.lock()) s->setReadingPaused(paused);
  });
  std::shared_ptr<net::TcpSocket> replaced;  // released outside the lock
  RCTPromiseRejectBlock replacedConnect;
  RCTPromiseRejectBlock replacedStartTls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto old = _sockets.find(connId);
    if (old != _sockets.end()) {
      replaced = std::move(old->second);
      // The waiting promises belong to the replaced socket; settle them now,
      // since that socket will report nothing more.
      replacedConnect = takePending(_connectResolvers, _connectRejecters, connId).reject;
      replacedStartTls = takePending(_startTlsResolvers, _startTlsRejecters, connId).reject;
    }
    _sockets[connId] = socket;
    _flowGates[connId] = std::move(flow);
    storePending(_connectResolvers, _connectRejecters, connId, std::move(resolve), std::move(reject));
  }
  socket->setUserData(connId);
  replaced.reset();
  if (replacedConnect) replacedConnect("TCP_CONNECT_FAILED", kConnectReplaced, std::nullopt);
  if (replacedStartTls) replacedStartTls("TCP_TLS_FAILED", kConnectReplaced, std::nullopt);

  // TLS is requested before the connect starts: asked for after it, it
  // could reach the socket only once the connected callback had issued the
  // first read, and the handshake would then wait for data that a TLS server
  // never sends first.
  if (secure) socket->startTls(defaultTlsSettingsForHost(host));
  foundation::Error error;
  if (!socket->connectToHost(host, portFromNumber(port), kConnectTimeoutSeconds, &error)) {
    failConnectFor(connId, error.localizedDescription().empty() ? "connect failed" : error.localizedDescription());
  }
}

void MarquellTcpModule::failConnectFor(const std::string& connId, const std::string& message) {
  RCTPromiseRejectBlock reject;
  std::shared_ptr<net::TcpSocket> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reject = takePending(_connectResolvers, _connectRejecters, connId).reject;
    released = take(_sockets, connId);
    _flowGates.erase(connId);
  }
  released.reset();
  if (reject) reject("TCP_CONNECT_FAILED", message, std::nullopt);
}

void MarquellTcpModule::write(std::string connId, std::string base64Data, RCTPromiseResolveBlock resolve,
                              RCTPromiseRejectBlock reject) {
  std::shared_ptr<net::TcpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _sockets.find(connId);
    if (it != _sockets.end()) socket = it->second;
  }
  if (!socket) return reject("TCP_NOT_CONNECTED", "No connection with given id", std::nullopt);
  std::optional<foundation::Bytes> bytes = foundation::base64Decode(base64Data);
  if (!bytes) return reject("TCP_INVALID_DATA", "Invalid base64 payload", std::nullopt);
  socket->writeData(std::move(*bytes), kWriteTimeoutSeconds, kTag);
  resolve(Value());
}

void MarquellTcpModule::startTls(std::string connId, std::string host, RCTPromiseResolveBlock resolve,
                                 RCTPromiseRejectBlock reject) {
  std::shared_ptr<net::TcpSocket> socket;
  RCTPromiseRejectBlock replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _sockets.find(connId);
    if (it != _sockets.end()) {
      socket = it->second;
      replaced = takePending(_startTlsResolvers, _startTlsRejecters, connId).reject;
      storePending(_startTlsResolvers, _startTlsRejecters, connId, std::move(resolve), std::move(reject));
    }
  }
  if (!socket) return reject("TCP_NOT_CONNECTED", "No connection with given id", std::nullopt);
  if (replaced) replaced("TCP_TLS_FAILED", kStartTlsReplaced, std::nullopt);
  socket->startTls(defaultTlsSettingsForHost(host));
}

void MarquellTcpModule::close(std::string connId) {
  std::shared_ptr<net::TcpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _sockets.find(connId);
    if (it != _sockets.end()) socket = it->second;
  }
  if (socket) socket->disconnect();
}

bool MarquellTcpModule::isCurrentLocked(const std::string& connId, const net::TcpSocket* socket) const {
  auto it = _sockets.find(connId);
  return it != _sockets.end() && it->second.get() == socket;
}

std::optional<std::string> MarquellTcpModule::currentIdOf(const std::shared_ptr<net::TcpSocket>& socket,
                                                          std::shared_ptr<rn::RCTFlowGate>* flow) {
  if (!socket) return std::nullopt;
  std::optional<std::string> id = connectionIdOf(*socket);
  if (!id) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isCurrentLocked(*id, socket.get())) return std::nullopt;
  if (flow) {
    auto found = _flowGates.find(*id);
    if (found != _flowGates.end()) *flow = found->second;
  }
  return id;
}

void MarquellTcpModule::socketDidConnectToHost(const std::shared_ptr<net::TcpSocket>& socket, const std::string&,
                                               uint16_t) {
  std::optional<std::string> id = socket ? connectionIdOf(*socket) : std::nullopt;
  if (!id) return;
  RCTPromiseResolveBlock resolve;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentLocked(*id, socket.get())) return;
    resolve = takePending(_connectResolvers, _connectRejecters, *id).resolve;
  }
  // The read is issued before JavaScript hears of the connection, so a TLS
  // request it makes in answer comes after it: the peer's first chunk is
  // read in clear before the handshake.
  socket->readData(kTag);
  if (resolve) resolve(Value());
}

void MarquellTcpModule::socketDidSecure(const std::shared_ptr<net::TcpSocket>& socket) {
  std::optional<std::string> id = socket ? connectionIdOf(*socket) : std::nullopt;
  if (!id) return;
  RCTPromiseResolveBlock resolve;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentLocked(*id, socket.get())) return;
    resolve = takePending(_startTlsResolvers, _startTlsRejecters, *id).resolve;
  }
  if (resolve) resolve(Value());
}

void MarquellTcpModule::socketDidReadData(const std::shared_ptr<net::TcpSocket>& socket, const net::Bytes& data,
                                          long) {
  std::shared_ptr<rn::RCTFlowGate> flow;
  std::optional<std::string> id = currentIdOf(socket, &flow);
  if (!id) return;
  // The next read is issued before the chunk reaches JavaScript, so one read
  // is always outstanding. A startTls made in answer to this chunk finds it
  // outstanding with nothing received; the socket then starts the handshake
  // at once when the chunk came after the last write.
  socket->readData(kTag);
  // One event in columns: its JavaScript text is made here, off the JS
  // thread, the base64 written straight into the batch.
  rn::RCTEventColumns event({"id", "data"});
  event.addRowWriting({*id}, foundation::base64EncodedLength(data.size()),
                      [&](char* out) { foundation::base64EncodeInto(data.data(), data.size(), out); });
  sendEventColumns("onTcpData", std::move(event), flow);
}

void MarquellTcpModule::socketDidDisconnect(const std::shared_ptr<net::TcpSocket>& socket,
                                            const std::optional<foundation::Error>& error) {
  std::optional<std::string> id = socket ? connectionIdOf(*socket) : std::nullopt;
  if (!id) return;
  RCTPromiseRejectBlock connectReject;
  RCTPromiseRejectBlock startTlsReject;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentLocked(*id, socket.get())) return;
    connectReject = takePending(_connectResolvers, _connectRejecters, *id).reject;
    startTlsReject = takePending(_startTlsResolvers, _startTlsRejecters, *id).reject;
    _sockets.erase(*id);
    _flowGates.erase(*id);
  }
  std::string description = error ? error->localizedDescription() : std::string();
  if (connectReject)
    connectReject("TCP_CONNECT_FAILED", description.empty() ? "Connection closed before ready" : description,
                  std::nullopt);
  if (startTlsReject)
    startTlsReject("TCP_TLS_FAILED", description.empty() ? "TLS handshake failed" : description, std::nullopt);
  if (error)
    sendEventWithName("onTcpError", Value::object({{"id", *id}, {"error", description.empty() ? "socket error" : description}}));
  sendEventWithName("onTcpClose", Value::object({{"id", *id}}));
}
