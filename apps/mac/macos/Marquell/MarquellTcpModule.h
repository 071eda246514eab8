#pragma once
// Raw TCP client connections for JavaScript, plain, with implicit TLS, or
// upgraded in place (startTls). Payloads cross as base64; JavaScript names
// each connection with a Connection id of its choosing.
//
// Threads: the four methods run on the shared module queue; every socket
// callback of every connection runs on _socketQueue ("com.marquell.tcp").
// The five maps are guarded by mutex_ (the lock of the instance), held only
// for map work, never while a promise callback, a socket request or an event
// send runs.
//
// Each callback is tied to its socket, not only to the id: a callback acts
// only while its socket is the one stored under the id, so a replaced
// connection can never reach the one that took its id.
//
// Flow control: each connection counts the bytes of its "onTcpData" events
// that JavaScript has not yet taken (_flowGates). Above kFlowHighMark its
// socket stops polling the descriptor, the outstanding read and any TLS
// request staying queued; below kFlowLowMark it polls again. One read is
// outstanding at all times either way.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/net/TcpSocket.h"
#include "reactnative/RCTEventEmitter.h"
#include "reactnative/RCTFlowControl.h"

class MarquellTcpModule : public rn::RCTEventEmitter, public net::TcpSocketDelegate {
 public:
  MarquellTcpModule();
  ~MarquellTcpModule() override;

  std::vector<std::string> supportedEvents() override;

  // Exported to JavaScript.
  // A missing host is refused by the socket library like an empty one.
  void connect(std::string connId, std::optional<std::string> host, double port, bool secure,
               rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void write(std::string connId, std::string base64Data, rn::RCTPromiseResolveBlock resolve,
             rn::RCTPromiseRejectBlock reject);
  void startTls(std::string connId, std::string host, rn::RCTPromiseResolveBlock resolve,
                rn::RCTPromiseRejectBlock reject);
  void close(std::string connId);

  // The TLS settings of every handshake: peer name, no manual trust
  // evaluation, TLS 1.2 as minimum.
  foundation::Object defaultTlsSettingsForHost(const std::string& host) const;
  // Settles a connect that the socket library refused at once.
  void failConnectFor(const std::string& connId, const std::string& message);

  // Socket callbacks, on _socketQueue.
  void socketDidConnectToHost(const std::shared_ptr<net::TcpSocket>& socket, const std::string& host,
                              uint16_t port) override;
  void socketDidSecure(const std::shared_ptr<net::TcpSocket>& socket) override;
  void socketDidReadData(const std::shared_ptr<net::TcpSocket>& socket, const net::Bytes& data, long tag) override;
  void socketDidDisconnect(const std::shared_ptr<net::TcpSocket>& socket,
                           const std::optional<foundation::Error>& error) override;

  dispatch::QueuePtr socketQueue() const { return _socketQueue; }

  static constexpr int64_t kFlowHighMark = 4 << 20;
  static constexpr int64_t kFlowLowMark = 1 << 20;

 private:
  // The id in the socket's user-data slot when `socket` is still the one
  // stored under it; nothing for a released or replaced socket. Takes mutex_.
  std::optional<std::string> currentIdOf(const std::shared_ptr<net::TcpSocket>& socket,
                                        std::shared_ptr<rn::RCTFlowGate>* flow = nullptr);
  bool isCurrentLocked(const std::string& connId, const net::TcpSocket* socket) const;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<std::string, std::shared_ptr<net::TcpSocket>> _sockets;  // the sockets' only owner
  std::unordered_map<std::string, rn::RCTPromiseResolveBlock> _connectResolvers;
  std::unordered_map<std::string, rn::RCTPromiseRejectBlock> _connectRejecters;
  std::unordered_map<std::string, rn::RCTPromiseResolveBlock> _startTlsResolvers;
  std::unordered_map<std::string, rn::RCTPromiseRejectBlock> _startTlsRejecters;
  std::unordered_map<std::string, std::shared_ptr<rn::RCTFlowGate>> _flowGates;  // beside each socket
  const dispatch::QueuePtr _socketQueue;
};
