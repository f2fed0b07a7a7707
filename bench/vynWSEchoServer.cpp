// vyn_ws_echo_server: the echo server of bench/ws, on Boost.Beast's synchronous
// WebSocket stream, one thread per connection, so both clients meet the same server.
// Listens on 127.0.0.1 at a port of the system's choosing and prints "port N". Each
// message goes back as it came (text or binary) in one frame; permessage-deflate is
// accepted with Beast's defaults. Runs until it is killed.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <thread>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

void Serve(tcp::socket ASocket) {
  try {
    // Each echo is one small write answered before the next: Nagle would hold it back.
    ASocket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(ASocket));
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws.set_option(deflate);
    // One frame per message, as most servers send, whatever the clients' write buffers.
    ws.auto_fragment(false);
    ws.accept();
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      ws.text(ws.got_text());
      ws.write(buffer.data());
      buffer.consume(buffer.size());
    }
  } catch (const beast::system_error& e) {
    if (e.code() != websocket::error::closed && e.code() != net::error::eof &&
        e.code() != net::error::connection_reset)
      std::fprintf(stderr, "vyn_ws_echo_server: %s\n", e.code().message().c_str());
  }
}

}  // namespace

int main() {
  net::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::printf("port %u\n", unsigned(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(Serve, std::move(socket)).detach();
  }
}
