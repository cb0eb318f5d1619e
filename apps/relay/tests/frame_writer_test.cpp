// A client's outgoing frames are written in batches as raw WebSocket frames: every frame must
// reach a standard WebSocket client whole and in order, whatever its size, and the control
// frames Beast sends by itself (a pong) must never land inside a batch.

#include "frame_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushlane::relay {
namespace {

using namespace std::chrono_literals;

TEST(TextFrameHeader, EncodesEachLengthForm) {
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> header;
  };
  const Case cases[] = {
      {0, {0x81, 0}},
      {125, {0x81, 125}},
      {126, {0x81, 126, 0, 126}},
      {65535, {0x81, 126, 0xff, 0xff}},
      {65536, {0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 10> out{};
    std::size_t length = text_frame_header(c.size, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + length), c.header)
        << "size " << c.size;
  }
}

// A node-side WebSocket (as the listener makes it) and a plain Beast client, connected.
class WriterPair : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(beast::tcp_stream(acceptor.accept()));
    bool accepted = false;
    server_->async_accept([&](beast::error_code ec) { accepted = !ec; });
    client_.async_handshake("127.0.0.1", "/", [](beast::error_code ec) { ASSERT_FALSE(ec); });
    io_.run_for(2s);
    io_.restart();
    ASSERT_TRUE(accepted);
    client_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    // The node always has a read pending: that is where Beast answers a ping by itself.
    server_->async_read(server_buffer_, [](beast::error_code, std::size_t) {});
  }

  // Reads `count` text frames on the client.
  std::vector<std::string> read_frames(std::size_t count) {
    std::vector<std::string> out;
    std::function<void()> next = [&] {
      client_.async_read(client_buffer_, [&](beast::error_code ec, std::size_t) {
        if (ec) {
          read_error_ = ec;
          return;
        }
        out.push_back(beast::buffers_to_string(client_buffer_.data()));
        client_buffer_.consume(client_buffer_.size());
        if (out.size() < count) next();
      });
    };
    next();
    for (int i = 0; i < 100 && out.size() < count && !read_error_; ++i) {
      io_.run_for(100ms);
      io_.restart();
    }
    return out;
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> client_{io_};
  std::optional<ClientWsStream> server_;
  beast::flat_buffer server_buffer_;
  beast::flat_buffer client_buffer_;
  beast::error_code read_error_;
  int pongs_ = 0;
};

TEST_F(WriterPair, FramesArriveWholeAndInOrderWhateverTheirSize) {
  FrameWriter<ClientWsStream> writer(*server_, 1 << 24, 10000);
  auto owner = std::make_shared<int>(0);
  // Sizes on both sides of every header form, then many small frames: several batches.
  std::vector<std::string> sent;
  for (std::size_t size : {0, 1, 125, 126, 127, 65535, 65536, 300}) {
    sent.push_back(std::string(size, static_cast<char>('a' + sent.size())));
  }
  for (int i = 0; i < 100; ++i) sent.push_back("frame " + std::to_string(i));
  for (const std::string& text : sent) ASSERT_TRUE(writer.push(make_frame(text), owner));

  auto received = read_frames(sent.size());
  ASSERT_FALSE(read_error_) << read_error_.message();
  EXPECT_EQ(received, sent);
  EXPECT_EQ(writer.queued_bytes(), 0u);
}

TEST_F(WriterPair, PongWaitsUntilTheBatchOnTheWireIsWritten) {
  FrameWriter<ClientWsStream> writer(*server_, 1 << 24, 10000);
  auto owner = std::make_shared<int>(0);
  // Far more than the socket buffers hold while the client reads nothing: the batch stays
  // half written on the wire while the ping arrives and Beast wants to answer it.
  std::vector<std::string> sent;
  for (int i = 0; i < 96; ++i) sent.push_back(std::string(60000, static_cast<char>('A' + i % 26)));
  for (const std::string& text : sent) ASSERT_TRUE(writer.push(make_frame(text), owner));
  io_.run_for(200ms);
  io_.restart();
  ASSERT_GT(writer.queued_bytes(), 0u);  // still writing
  client_.async_ping({}, [](beast::error_code ec) { ASSERT_FALSE(ec); });
  io_.run_for(200ms);
  io_.restart();

  auto received = read_frames(sent.size());
  ASSERT_FALSE(read_error_) << read_error_.message();
  EXPECT_EQ(received, sent);
  // The pong comes after the batch it waited for; read past it.
  client_.async_read(client_buffer_, [](beast::error_code, std::size_t) {});
  io_.run_for(300ms);
  EXPECT_EQ(pongs_, 1);
}

}  // namespace
}  // namespace hushlane::relay
