/*
 * Checks the words a player reads after a failed download. DownloadCause turns a TDownloadFailure
 * into a short cause, WithCause appends that cause in brackets to a status text, and MoreTelling
 * picks which of two failures SecurityReason then reports. The failures are filled in by hand, so
 * no server or connection takes part.
 */
#include "engine/failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

// Detail is set for every fault, though only the Handshake case expects to see it. The other cases
// thus also show that Detail stays out of the text when the fault has words of its own.
TDownloadFailure Insecure(TTlsFault why) {
  TDownloadFailure failure;
  failure.Kind = TDownloadFault::Network;
  failure.Net = TNetFault::Insecure;
  failure.Tls = why;
  failure.Detail = "TLS handshake failed: the server speaks only an outdated TLS version";
  return failure;
}

TDownloadFailure Status(int status) {
  TDownloadFailure failure;
  failure.Kind = TDownloadFault::HttpStatus;
  failure.HttpStatus = status;
  return failure;
}

TEST(FailureText, TheSecurityReasonIsToldAndOutranksWhatAMirrorSaidAfter) {
  // Russian is asked for, yet the expected words are English: a security reason is not translated
  // here.
  EXPECT_EQ(WithCause("Error", DownloadCause(Insecure(TTlsFault::OtherName), TLanguage::Ru)),
            "Error (certificate is for another name)");
  EXPECT_EQ(WithCause("Error", DownloadCause(Insecure(TTlsFault::Expired), TLanguage::Ru)),
            "Error (certificate has expired)");
  EXPECT_EQ(WithCause("Error", DownloadCause(Insecure(TTlsFault::Untrusted), TLanguage::Ru)),
            "Error (certificate is not trusted)");
  // Handshake has no fixed wording, so the text in brackets is the Detail that Insecure filled in.
  EXPECT_EQ(WithCause("Error", DownloadCause(Insecure(TTlsFault::Handshake), TLanguage::Ru)),
            "Error (TLS handshake failed: the server speaks only an outdated TLS version)");
  EXPECT_EQ(WithCause("Error", DownloadCause(Status(404), TLanguage::En)),
            "Error (the server has no such file (404))");

  // The primary refused its certificate, the mirror had no such file: the player hears of
  // the certificate.
  EXPECT_EQ(SecurityReason(MoreTelling(Insecure(TTlsFault::Expired), Status(404))),
            "certificate has expired");
  // The same contest with the arguments swapped: the security fault wins from either side, not
  // because it came first.
  EXPECT_EQ(SecurityReason(MoreTelling(Status(404), Insecure(TTlsFault::Untrusted))),
            "certificate is not trusted");
  // With no security fault on either side, the second failure is the one kept here: 404 followed
  // by 503 gives 503.
  EXPECT_EQ(MoreTelling(Status(404), Status(503)).HttpStatus, 503);
}

TEST(FailureText, EveryCauseOfADownloadIsToldInTheLanguageOfTheTexts) {
  // The defaults let a row name only the fields its kind needs; TooLarge, for example, gets
  // TNetFault::Other and status 0.
  const auto failure = [](TDownloadFault kind, TNetFault net = TNetFault::Other, int status = 0) {
    TDownloadFailure made;
    made.Kind = kind;
    made.Net = net;
    made.HttpStatus = status;
    return made;
  };
  struct TCase {
    TDownloadFailure failure;
    const char* ru;
    const char* en;
  };
  // A 404 has its own sentence, while 503 stands for a status told just by its number. Cancelled
  // and None must give an empty cause in both languages.
  const TCase kCases[] = {
      {failure(TDownloadFault::Network, TNetFault::Unreachable), "сервер недоступен",
       "the server could not be reached"},
      {failure(TDownloadFault::Network, TNetFault::Unresolved), "имя сервера не найдено",
       "the server's name could not be resolved"},
      {failure(TDownloadFault::Network, TNetFault::TimedOut), "сервер не отвечает",
       "the server does not answer"},
      {failure(TDownloadFault::Network, TNetFault::Cut), "соединение прервано",
       "the connection was cut"},
      {failure(TDownloadFault::Network, TNetFault::Proxy), "ошибка прокси-сервера",
       "the proxy failed"},
      {failure(TDownloadFault::HttpStatus, TNetFault::Other, 404), "на сервере нет файла (404)",
       "the server has no such file (404)"},
      {failure(TDownloadFault::HttpStatus, TNetFault::Other, 503), "сервер ответил 503",
       "the server answered 503"},
      {failure(TDownloadFault::BadAnswer), "сервер прислал неверный ответ",
       "the server's answer could not be read"},
      {failure(TDownloadFault::TooLarge), "сервер прислал больше, чем ожидалось",
       "the server sent more than expected"},
      {failure(TDownloadFault::Cancelled), "", ""},
      {failure(TDownloadFault::None), "", ""},
  };
  for (const TCase& c : kCases) {
    // The last two rows both have an empty English text, so their traces look alike in a failure
    // message.
    SCOPED_TRACE(c.en);
    EXPECT_EQ(DownloadCause(c.failure, TLanguage::Ru), c.ru);
    EXPECT_EQ(DownloadCause(c.failure, TLanguage::En), c.en);
  }
  EXPECT_EQ(WithCause("Ошибка загрузки обновлений...", "сервер недоступен"),
            "Ошибка загрузки обновлений... (сервер недоступен)");
  // An empty cause adds no brackets, so a cancelled download does not read as "Error ()".
  EXPECT_EQ(WithCause("Error", ""), "Error");
}

}  // namespace
}  // namespace quor
