#pragma once
// What the progressive byte source needs of the HTTP receiver that opened
// its address: range requests restarted at new positions, a stop, the
// receiver's state, and one callback through which the receiver reports
// information texts, body bytes, the end of a transfer and errors. The
// receiver itself (remote/HTTPReceiver) lives a layer up; the source knows
// it only through this interface.
//
// Callback events (HTTPReceiverCB, always on the receiver's owner thread):
//   kEventInfo   evDataRef: const std::string* text, evData: info code
//                (0 request line, 1 request header, 2 response status or
//                header)
//   kEventData   evDataRef: the bytes, evData: their count; evData 0 marks
//                the end of the transfer and evDataRef then points at a
//                32-bit flag: 1 completed, 0 stopped after the headers
//   kEventError  evDataRef: const NetError*, evData: its code
//
// Threads: SetReadRange, StartReading and GetState may be called from a
// reading thread, ResetReceiver and SetCallback from the owner thread;
// implementations guard their own state. A receiver is destroyed through
// this interface by whoever owns it; after destruction no callback runs.

#include <cstdint>

class RangeReceiver {
 public:
  using HTTPReceiverCB = void (*)(void* context, int event, const void* evDataRef,
                                  std::int64_t evData);

  static constexpr int kEventInfo = 0;
  static constexpr int kEventData = 1;
  static constexpr int kEventError = 2;

  // Info codes of kEventInfo.
  static constexpr std::int64_t kInfoRequestLine = 0;
  static constexpr std::int64_t kInfoRequestHeader = 1;
  static constexpr std::int64_t kInfoResponse = 2;

  // States (GetState).
  static constexpr std::int32_t kStateReady = 0;
  static constexpr std::int32_t kStateOpening = 1;
  static constexpr std::int32_t kStateOpened = 2;
  static constexpr std::int32_t kStateReading = 3;
  static constexpr std::int32_t kStateRead = 4;
  static constexpr std::int32_t kStateFailed = 5;

  RangeReceiver() = default;
  RangeReceiver(const RangeReceiver&) = delete;
  RangeReceiver& operator=(const RangeReceiver&) = delete;
  virtual ~RangeReceiver() = default;

  // The callback (may be null) and its context; replaces the previous one.
  virtual void SetCallback(HTTPReceiverCB callback, void* context) = 0;
  // Stops a running range request and sets the next range: `maxBytes`
  // bytes from byte `from`, or to the end of the file when negative.
  virtual void SetReadRange(std::int64_t from, std::int64_t maxBytes) = 0;
  // Starts a GET of the range last set on the address the receiver opened.
  virtual void StartReading() = 0;
  // Stops the current request; no event of it arrives afterwards and the
  // state becomes kStateFailed (the stop's report).
  virtual void ResetReceiver() = 0;
  virtual std::int32_t GetState() const = 0;
};
