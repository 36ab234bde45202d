#pragma once
// The audio output device behind the player: a stream of 32-bit float
// frames, non-interleaved, at one sample rate and channel count, pulled
// from a client through a real-time render callback. One back-end per file
// (PulseOutput, NullOutput, WavFileOutput), chosen at run time by Create.
//
// Units: rates in Hz, frames are sample frames (one sample per channel),
// latency in seconds, volume a linear gain 0…1.
//
// Threads:
// - Control (Prepare, Open, Close, Start, Stop, Reset, SetDevice, SetVolume,
//   IsRunning, Latency, Devices) from any thread except the render thread;
//   calls are serialised by the caller (the player holds its transport lock
//   around them), and each back-end also guards itself.
// - The back-end's own render thread calls Client::Render and then
//   Client::RenderNotify, once per cycle, never two cycles at a time.
// - Stop and Close are synchronous: when they return, no Render call is in
//   progress and none comes until the next Start.
//
// Ownership: the output does not own its client; the client outlives every
// Start/Stop pair and is detached (SetClient(nullptr)) only while stopped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioOutput {
 public:
  // Upper bound of frames per render cycle of every back-end: buffers for
  // one cycle are allocated at Open, never on the render thread.
  static constexpr std::uint32_t kMaxCycleFrames = 4096;
  static constexpr std::size_t kMaxDeviceNameBytes = 127;

  // What a render cycle reports back to the device.
  struct RenderFlags {
    // The whole cycle is silence (nothing was available to play).
    bool outputIsSilence = false;
    // Frames at the start of the buffers that came from the source; the rest
    // of the cycle is zero fill (an under-run or the end of the data).
    std::uint32_t sourceFrames = 0;
  };

  // The player side of the render callback. Render thread only; neither
  // method may lock or allocate.
  class Client {
   public:
    // Fills `frames` frames (≤ kMaxCycleFrames) into channels[0 …
    // channelCount-1], each a float array of at least `frames` samples.
    // Returns 0, or a negative status when it could not fill them (the
    // buffers are then zero-filled by the client all the same).
    virtual int Render(RenderFlags& flags, std::uint32_t frames, std::uint32_t channelCount,
                       float* const* channels) = 0;
    // After each cycle, once its frames were handed to the device.
    virtual void RenderNotify(const RenderFlags& flags, std::uint32_t frames) = 0;

   protected:
    virtual ~Client() = default;
  };

  // One entry of the device list. `id` is the back-end's number for the
  // device, `name` its human name (at most kMaxDeviceNameBytes bytes of
  // UTF-8, cut at a character boundary), `key` what Open and SetDevice take.
  struct Device {
    std::uint32_t id = 0;
    std::string name;
    std::string key;
  };
  enum class Direction { kOutput, kInput };

  virtual ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The back-end's short name: "pulse", "null" or "wav".
  virtual const char* Kind() const = 0;

  // Makes the back-end ready to open a stream (PulseAudio: connects to the
  // server). False, with *error, when the device side cannot be reached.
  virtual bool Prepare(std::string* error) = 0;
  // Sets up the stream for rate and channels (1…32) on device (a Device
  // key; empty: the default device). Opening again reconfigures: a running
  // stream is stopped, reopened and started again.
  virtual bool Open(double rate, std::uint32_t channels, const std::string& device,
                    std::string* error) = 0;
  // Stops and releases the stream; a closed output may be opened again.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool IsRunning() const = 0;
  // Drops what the device still holds but has not played (after a seek).
  virtual bool Reset() = 0;
  // Waits (at most maxMs) until the device has played what it holds, with
  // no render calls meanwhile; at the end of playback, before Stop, so that
  // the last frames are heard. A device that holds nothing returns at once.
  virtual bool Drain(std::uint32_t /*maxMs*/) { return true; }

  // Seconds from a frame leaving Render to its being heard; -1 unknown.
  virtual double Latency() const = 0;
  // Linear gain applied at the device, 0…1 (values outside are clamped).
  virtual bool SetVolume(float gain) = 0;
  virtual float Volume() const = 0;

  // The devices of a direction, in the back-end's order. False, with
  // *error, when the list cannot be had.
  virtual bool Devices(Direction direction, std::vector<Device>* devices, std::string* error) = 0;
  // Moves the stream to another device (key; empty: the default); an open
  // stream is reopened there, keeping its running state.
  virtual bool SetDevice(const std::string& device, std::string* error) = 0;
  virtual std::string CurrentDevice() const = 0;

  void SetClient(Client* client) { client_ = client; }
  Client* GetClient() const { return client_; }

  // The back-end named by spec: "pulse", "null" (NullOutput with its
  // defaults) or "wav:PATH" (WavFileOutput writing PATH in real time).
  // Null, with *error, for an unknown name or a back-end not built here.
  static std::unique_ptr<AudioOutput> Create(const std::string& spec, std::string* error);
  // Whether this build has the PulseAudio back-end.
  static bool HavePulse();

  // A device name cut to kMaxDeviceNameBytes without splitting a UTF-8
  // character.
  static std::string CutDeviceName(const std::string& name);

 protected:
  AudioOutput() = default;

  Client* client_ = nullptr;
};
