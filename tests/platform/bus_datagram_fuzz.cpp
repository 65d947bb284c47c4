// Message-bus datagrams and the balloon records they carry, on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/balloon_record.h"
#include "platform/message_bus.h"

// Each input is tried two ways: as a bus datagram whose payload, once decoded, is parsed as a
// balloon record, and directly as a record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  arden::BusMessage message;
  std::string error;
  if (arden::decodeBusMessage(bytes, message, error)) {
    arden::BalloonRecord record;
    arden::parseBalloonRecord(message.payload, record, error);
  }
  arden::BalloonRecord record;
  // A record that parses is re-encoded, so the encoder also runs on values the parser accepted.
  if (arden::parseBalloonRecord(bytes, record, error))
    arden::balloonRecordBytes(record);
  return 0;
}
