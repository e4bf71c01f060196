#pragma once
// Base of connections and I/O handlers: the work (progress) events with their
// nesting, forwarding to a work receiver, and the status events.
#include <cstdint>
#include <functional>
#include <string>

namespace ridola {

enum TWorkMode { wmRead = 0, wmWrite = 1 };

enum TNetStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

class TNetComponent;

using TWorkBeginEvent = std::function<void(TNetComponent* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TNetComponent* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TNetComponent* ASender, TWorkMode AWorkMode)>;
using TNetStatusEvent = std::function<void(TNetComponent* ASender, TNetStatus AStatus, const std::string& AStatusText)>;
using TNotifyEvent = std::function<void(TNetComponent* ASender)>;

// The status text for a status and its one argument (the host, or the text).
std::string StatusText(TNetStatus status, const std::string& argument = {});

class TNetComponent {
 public:
  TNetComponent() = default;
  TNetComponent(const TNetComponent&) = delete;
  TNetComponent& operator=(const TNetComponent&) = delete;
  virtual ~TNetComponent() = default;

  void StartWork(TWorkMode mode, int64_t maximum);
  void AddWork(TWorkMode mode, int64_t count);
  void FinishWork(TWorkMode mode);
  void ReportStatus(TNetStatus status, const std::string& argument = {});

  TNetComponent* WorkReceiver() const { return workReceiver_; }
  void SetWorkReceiver(TNetComponent* receiver) { workReceiver_ = receiver; }

  // Current state of a work record, for callers that show progress.
  int32_t WorkLevel(TWorkMode mode) const { return work_[mode].level; }

  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;
  TNetStatusEvent OnStatus;

 private:
  struct WorkRecord {
    int64_t count = 0;
    int64_t maximum = 0;
    int32_t level = 0;
  };
  WorkRecord work_[2];
  TNetComponent* workReceiver_ = nullptr;
};

}  // namespace ridola
