/*
 * Picks a short cause for a typed failure and appends it to the text of what failed. DownloadCause
 * decides by the kind of fault first and by the network fault second, handing unsecured
 * connections to SecurityReason and local file errors to FileCause. An empty string stands for
 * "nothing to add", which WithCause relies on. The security texts take no language; the other
 * causes are looked up in the one asked for.
 */
#include "engine/failure_text.h"

#include "engine/messages.h"
#include "shell/file_cause.h"
#include "shell/text_utils.h"

namespace quor {

std::string SecurityReason(const TDownloadFailure& failure) {
  // Past this test every path returns some text, even when Detail is empty, so MoreTelling can
  // read an empty result as "not a security failure".
  if (failure.Kind != TDownloadFault::Network || failure.Net != TNetFault::Insecure) return {};
  switch (failure.Tls) {
    case TTlsFault::Expired:
      return "certificate has expired";
    case TTlsFault::OtherName:
      return "certificate is for another name";
    case TTlsFault::Untrusted:
      return "certificate is not trusted";
    case TTlsFault::Handshake:
      break;
  }
  // The handshake's own account of what went wrong ("TLS handshake failed: ...").
  return failure.Detail.empty() ? std::string("TLS handshake failed") : failure.Detail;
}

std::string DownloadCause(const TDownloadFailure& failure, TLanguage language) {
  const auto text = [language](TText id) { return std::string(EngineText(id, language)); };
  switch (failure.Kind) {
    case TDownloadFault::None:
    case TDownloadFault::Cancelled:
      return {};
    case TDownloadFault::NotAnAddress:
      return text(TText::CauseNotAnAddress);
    case TDownloadFault::HttpStatus:
      // 404 and 407 have texts of their own; another status, such as 503, is shown by its number.
      if (failure.HttpStatus == 404) return text(TText::CauseNotFound);
      if (failure.HttpStatus == 407) return text(TText::CauseProxy);
      return FormatText(EngineText(TText::CauseStatus, language), {failure.HttpStatus});
    case TDownloadFault::BadAnswer:
      return text(TText::CauseBadAnswer);
    case TDownloadFault::TooLarge:
      return text(TText::CauseTooLarge);
    case TDownloadFault::LocalFile:
      // No path goes along, so a held file gets the general text and its holders are not looked
      // up.
      return FileCause({TFileFault::Failed, failure.SystemError}, {}, language);
    case TDownloadFault::Network:
      break;
  }
  switch (failure.Net) {
    case TNetFault::Insecure:
      return SecurityReason(failure);
    case TNetFault::Unresolved:
      return text(TText::CauseUnresolved);
    case TNetFault::Unreachable:
      return text(TText::CauseUnreachable);
    case TNetFault::TimedOut:
      return text(TText::CauseTimedOut);
    case TNetFault::Cut:
      return text(TText::CauseCut);
    case TNetFault::Proxy:
      return text(TText::CauseProxy);
    case TNetFault::Stopped:
    case TNetFault::Other:
      break;
  }
  return {};
}

std::string FileCause(const TFileFailure& failure, const std::string& path, TLanguage language) {
  // A code of 0 names no system error, so it gives no cause instead of "error 0".
  if (failure.Kind != TFileFault::Failed || failure.Code == 0) return {};
  switch (FileCauseOf(failure.Code)) {
    case TFileCause::DiskFull:
      return EngineText(TText::CauseDiskFull, language);
    case TFileCause::AccessDenied:
      return EngineText(TText::CauseAccessDenied, language);
    case TFileCause::Held: {
      const std::string holders = path.empty() ? std::string() : ProgramsHolding(path);
      return holders.empty() ? std::string(EngineText(TText::CauseFileHeld, language))
                             : FormatText(EngineText(TText::CauseFileHeldBy, language), {holders});
    }
    case TFileCause::Other:
      break;
  }
  return FormatText(EngineText(TText::CauseSystemError, language), {failure.Code});
}

const TDownloadFailure& MoreTelling(const TDownloadFailure& earlier,
                                    const TDownloadFailure& later) {
  // When both are security failures, or neither is, the later one wins. The result refers to one
  // of the arguments, so it must not outlive them.
  return !SecurityReason(earlier).empty() && SecurityReason(later).empty() ? earlier : later;
}

std::string WithCause(const std::string& text, const std::string& cause) {
  return cause.empty() ? text : text + " (" + cause + ")";
}

}  // namespace quor
