// vyn_ws_beast_client: the reference client of bench/ws, on Boost.Beast's synchronous
// WebSocket stream over one connection: writes a text message, reads its echo and checks
// it, N times, then closes. With --compress it offers permessage-deflate with Beast's
// defaults. Otherwise Beast as it comes (auto-fragmenting, a 4 KiB write buffer), with
// Nagle off as the library's client has it.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "vynWSBench.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace vynwsbench;

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  const std::string corpus = Corpus(options.Size);
  try {
    net::io_context context;
    tcp::resolver resolver(context);
    websocket::stream<tcp::socket> ws(context);
    net::connect(ws.next_layer(), resolver.resolve(options.Host, options.Port));
    ws.next_layer().set_option(tcp::no_delay(true));
    if (options.Compress) {
      websocket::permessage_deflate deflate;
      deflate.client_enable = true;
      ws.set_option(deflate);
    }
    websocket::response_type response;
    ws.handshake(response, options.Host + ":" + options.Port, "/");
    const bool deflate = response[beast::http::field::sec_websocket_extensions].find("permessage-deflate") !=
                         beast::string_view::npos;
    ws.text(true);
    beast::flat_buffer buffer;
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < options.Messages; ++i) {
      const std::string_view message = Message(corpus, options.Size, i);
      ws.write(net::buffer(message.data(), message.size()));
      buffer.consume(buffer.size());
      ws.read(buffer);
      if (buffer.size() != message.size() || std::memcmp(buffer.data().data(), message.data(), message.size()) != 0) {
        std::fprintf(stderr, "vyn_ws_beast_client: echo %ld differs from the message sent\n", i);
        return 1;
      }
    }
    const Clock::time_point stop = Clock::now();
    ws.close(websocket::close_code::normal);
    Report(start, stop, deflate);
  } catch (const beast::system_error& e) {
    std::fprintf(stderr, "vyn_ws_beast_client: %s\n", e.code().message().c_str());
    return 1;
  }
  return 0;
}
