/*
 * Work events nest separately for each mode. Only the outermost StartWork resets the count and
 * raises OnWorkBegin. Only the finish that leaves level 1 raises OnWorkEnd, and AddWork in between
 * accumulates the count. With a work receiver set, all three calls go to it and this component's
 * records stay untouched.
 */
#include "net/net_component.h"

namespace ridola {

std::string StatusText(TNetStatus status, const std::string& argument) {
  switch (status) {
    case hsResolving: return "Resolving hostname " + argument + ".";
    case hsConnecting: return "Connecting to " + argument + ".";
    case hsConnected: return "Connected.";
    case hsDisconnecting: return "Disconnecting.";
    case hsDisconnected: return "Disconnected.";
    // Other statuses, such as hsStatusText, use the argument itself as the text.
    default: return argument;
  }
}

void TNetComponent::StartWork(TWorkMode mode, int64_t maximum) {
  if (workReceiver_) return workReceiver_->StartWork(mode, maximum);
  WorkRecord& w = work_[mode];
  // A nested start keeps the outer maximum and count, so an inner transfer does not restart the
  // progress.
  if (w.level++ == 0) {
    w.maximum = maximum;
    w.count = 0;
    if (OnWorkBegin) OnWorkBegin(this, mode, maximum);
  }
}

void TNetComponent::AddWork(TWorkMode mode, int64_t count) {
  if (workReceiver_) return workReceiver_->AddWork(mode, count);
  WorkRecord& w = work_[mode];
  // Work added outside any StartWork is dropped.
  if (w.level < 1) return;
  w.count += count;
  if (OnWork) OnWork(this, mode, w.count);
}

void TNetComponent::FinishWork(TWorkMode mode) {
  if (workReceiver_) return workReceiver_->FinishWork(mode);
  WorkRecord& w = work_[mode];
  if (w.level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
  // An unbalanced finish must not drive the level below zero.
  if (w.level > 0) --w.level;
}

void TNetComponent::ReportStatus(TNetStatus status, const std::string& argument) {
  if (OnStatus) OnStatus(this, status, StatusText(status, argument));
}

}  // namespace ridola
