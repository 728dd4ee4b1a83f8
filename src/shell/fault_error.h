#pragma once
// An error that carries a typed fault beside its message, for callers that decide by the
// fault and show the message: TFaultError<TDeltaFault>, TFaultError<TLzmaFault>, ...

#include <stdexcept>
#include <string>

namespace quor {

template <class TFault>
class TFaultError : public std::runtime_error {
 public:
  TFaultError(TFault fault, const std::string& what) : std::runtime_error(what), fault_(fault) {}
  TFault Fault() const { return fault_; }

 private:
  TFault fault_;
};

}  // namespace quor
