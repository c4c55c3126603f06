#pragma once
// A long-lived message stream between the server and one client (the
// event stream of the pages), free of the engine's types: the engine gives
// the application a sink to send on, the application gives the engine a
// peer that hears what the client sends and when the stream ends.
#include <memory>
#include <string>

namespace chronode {

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Queues one text message without waiting; any thread. False when the
  // stream has ended, or when the client reads too slowly to take it: the
  // stream is then closed, never waited for.
  virtual bool send(std::shared_ptr<const std::string> text) = 0;
  // Ends the stream once what is queued has gone out; any thread.
  virtual void close() = 0;
};

class StreamPeer {
 public:
  virtual ~StreamPeer() = default;
  // The stream is open; sink stays valid until closed() (sends then fail).
  virtual void opened(std::shared_ptr<StreamSink> sink) = 0;
  // A text message from the client.
  virtual void received(const std::string& text) = 0;
  // The stream has ended, whoever ended it; called once, also when it never
  // opened. Not called from inside send() or close().
  virtual void closed() = 0;
};

}  // namespace chronode
