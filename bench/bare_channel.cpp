/*
 * Runs a bench command channel in its own ephemeral WebKit context, window and view. Messages from
 * the web extension are sorted by name. Plain and slot invokes are unpacked into a shared
 * BareCall, and ring messages hand a page's shared memory to PageRings. Most commands are answered
 * at once on the main thread. "write" goes to the runtime's serial writer, which checks and writes
 * the chunk into a temporary file, then posts the answer back to the main thread. Commands open
 * the file, and close or teardown removes it.
 */
#include "bare_channel.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "bridge/wire.h"
#include "backend/gtk/page_rings.h"

namespace corvale::bench {

namespace {

// Copied into std::string so the incoming names can be compared through c_str() with g_strcmp0.
const std::string kInvokeMessage(wire::kInvokeMessage);
const std::string kInvokeSlotMessage(wire::kInvokeSlotMessage);
const std::string kRingMessage(wire::kRingMessage);
// The only save token check_and_write accepts.
constexpr std::string_view kBenchToken = "bench";

// A reply named "json" that carries the text as a GVariant string; the extension parses it as
// JSON, so callers pass JSON text such as "null" or a number.
WebKitUserMessage* json_reply(const std::string& text) {
  return webkit_user_message_new("json", g_variant_new_string(text.c_str()));
}

WebKitUserMessage* error_reply(const char* text) { return webkit_user_message_new("error", g_variant_new_string(text)); }

// One call of the page, as the handler sees it: the message to answer (referenced until
// then) and where its raw body lies. Released on the main thread, after its answer.
struct BareCall {
  // Takes its own reference on the message so it can be answered later from a posted task; copying
  // is deleted so that the reference is dropped exactly once.
  explicit BareCall(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~BareCall() { g_object_unref(message); }
  BareCall(const BareCall&) = delete;
  BareCall& operator=(const BareCall&) = delete;

  WebKitUserMessage* message;
  std::string command;
  Bytes owned;                                        // a body copied out of its message
  std::optional<std::span<const std::uint8_t>> body;  // in `owned` or in the slot
  std::map<std::string, std::string> headers;
  std::shared_ptr<SharedRing> ring;  // a call that borrowed a slot
  std::uint32_t slot = 0;
};

}  // namespace

struct BareChannel::Impl {
  Runtime& runtime;
  std::string extension_dir;
  std::vector<std::uint8_t> chunk;
  ReportHandler on_report;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Shared rings adopted from ring messages, looked up by id for slot calls.
  PageRings rings;
  // The file that "write" fills; touched on the writer while calls are out, on the main
  // thread only between loads.
  int fd = -1;
  std::string path;
  std::uint64_t written = 0;

  explicit Impl(Runtime& rt) : runtime(rt) {}
  ~Impl() { close_file(); }

  // Replaces any open file with a fresh one from mkstemp under $TMPDIR or /tmp, and resets the
  // offset to zero. mkstemp rewrites the pattern in place, so path holds the real name. If mkstemp
  // fails, fd stays -1 and every write is refused.
  void open_file() {
    close_file();
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/bare-write-XXXXXX";
    fd = ::mkstemp(pattern.data());
    path = pattern;
    written = 0;
  }

  // Closing also unlinks the file. With no file open (fd -1) it does nothing, so it is called
  // before each open and in the destructor.
  void close_file() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(path.c_str());
    fd = -1;
  }

  // The save's checks on a chunk and its write at the offset; the byte count or nothing.
  std::optional<std::size_t> check_and_write(const std::map<std::string, std::string>& headers,
                                             std::span<const std::uint8_t> bytes) {
    // Chunks must arrive strictly in order, because the offset header has to equal the bytes
    // written so far. For example, after two 65,536-byte chunks the next must carry offset 131072.
    // Chunks must be 1 to 65,536 bytes, and a short pwrite refuses without advancing written.
    auto token = headers.find("x-corvale-save-token");
    auto offset = headers.find("x-corvale-save-offset");
    if (token == headers.end() || token->second != kBenchToken || offset == headers.end()) return std::nullopt;
    if (bytes.empty() || bytes.size() > 65'536 || std::stoull(offset->second) != written || fd < 0) return std::nullopt;
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(written)) != static_cast<ssize_t>(bytes.size())) {
      return std::nullopt;
    }
    written += bytes.size();
    return bytes.size();
  }

  void reply(WebKitUserMessage* message, WebKitUserMessage* answer) { webkit_user_message_send_reply(message, answer); }

  // Answers from the main thread, whatever thread the answer was made on.
  void reply_from_main(std::shared_ptr<BareCall> call, std::optional<std::size_t> written_now) {
    (void)runtime.post_to_main([call = std::move(call), written_now] {
      // The lambda holds the shared call, so the message stays referenced until this posted task
      // has replied.
      webkit_user_message_send_reply(call->message, written_now ? json_reply(std::to_string(*written_now))
                                                                : error_reply("refused"));
    });
  }

  // Dispatches by command name. Each branch replies once, except "write", which replies later
  // through reply_from_main. A "write" with no body gets "unknown command".
  void answer(std::shared_ptr<BareCall> call) {
    const std::string& command = call->command;
    WebKitUserMessage* message = call->message;
    if (command == "tiny") return reply(message, json_reply("null"));
    if (command == "down") {
      // A slot call gets the chunk copied into its slot, and only the length travels, in a reply
      // named by wire::kReplySlotBytes. Otherwise the bytes travel inside the message as a byte
      // array.
      if (call->ring) {
        auto slot = call->ring->slot(call->slot);
        std::copy(chunk.begin(), chunk.end(), slot.begin());
        return reply(message, webkit_user_message_new(std::string(wire::kReplySlotBytes).c_str(),
                                                      g_variant_new_uint32(static_cast<guint32>(chunk.size()))));
      }
      return reply(message, webkit_user_message_new(
                                "bytes", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, chunk.data(), chunk.size(), 1)));
    }
    if (command == "open-file" || command == "close-file") {
      command == "open-file" ? open_file() : close_file();
      return reply(message, json_reply("null"));
    }
    if (command == "write" && call->body) {
      // One serial writer, straight from where the body lies.
      return runtime.spawn_on_writer([this, call]() mutable {
        auto written_now = check_and_write(call->headers, *call->body);
        reply_from_main(std::move(call), written_now);
      });
    }
    reply(message, error_reply("unknown command"));
  }

  // Both message shapes carry command, frame URI, a variant body and string headers; the slot
  // shape adds a ring id and a slot index.
  void on_call(WebKitUserMessage* message, bool with_slot) {
    GVariant* params = webkit_user_message_get_parameters(message);
    const gchar* command = nullptr;
    const gchar* frame_uri = nullptr;
    GVariant* body = nullptr;
    GVariantIter* headers = nullptr;
    guint64 ring_id = 0;
    guint32 slot = 0;
    if (with_slot) {
      g_variant_get(params, "(&s&sva{ss}tu)", &command, &frame_uri, &body, &headers, &ring_id, &slot);
    } else {
      g_variant_get(params, "(&s&sva{ss})", &command, &frame_uri, &body, &headers);
    }
    auto call = std::make_shared<BareCall>(message);
    call->command = command;
    const gchar* name = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(headers, "{&s&s}", &name, &value)) call->headers[name] = value;
    g_variant_iter_free(headers);
    if (with_slot) {
      call->ring = rings.find(ring_id);
      call->slot = slot;
      // A slot call's body is a uint32 length, and the bytes are read from that slot of the
      // adopted ring. For an unknown ring id, body stays empty.
      if (call->ring && g_variant_is_of_type(body, G_VARIANT_TYPE_UINT32)) {
        call->body = call->ring->read(slot, g_variant_get_uint32(body));
      }
    }
    // A byte-string body is copied into owned, and the span points there.
    if (g_variant_is_of_type(body, G_VARIANT_TYPE_BYTESTRING)) {
      // A body inside the message is copied out once, as the product does.
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body, &size, 1));
      call->owned.assign(data, data + size);
      call->body = std::span<const std::uint8_t>(call->owned);
    }
    // "report" is answered here, before answer. Its text is parsed without exceptions (bad text
    // gives a discarded value) and handed to on_report.
    if (command == std::string_view("report") && g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
      on_report(nlohmann::json::parse(g_variant_get_string(body, nullptr), nullptr, false));
      g_variant_unref(body);
      return reply(message, json_reply("null"));
    }
    // The body variant taken through "v" is owned here and released on both paths. A slot body
    // points into the ring, not into this variant.
    g_variant_unref(body);
    answer(std::move(call));
  }

  // Returning TRUE claims the message; FALSE for any other name lets other handlers see it.
  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, kInvokeMessage.c_str()) == 0) {
      self->on_call(message, false);
    } else if (g_strcmp0(name, kInvokeSlotMessage.c_str()) == 0) {
      self->on_call(message, true);
    } else if (g_strcmp0(name, kRingMessage.c_str()) == 0) {
      self->rings.adopt(message);
    } else {
      return FALSE;
    }
    return TRUE;
  }

  // Set on each initialisation, so this context's web process loads extensions from the bench's
  // directory.
  static void on_initialize_extensions(WebKitWebContext* web_context, gpointer self) {
    webkit_web_context_set_web_extensions_directory(web_context, static_cast<Impl*>(self)->extension_dir.c_str());
  }

  // Reports the failure and returns FALSE, so WebKit's own handling still runs.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    static_cast<Impl*>(self)->on_report(
        {{"error", std::string("the bare page ") + uri + " did not load: " + error->message}});
    return FALSE;
  }

  static gboolean on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<Impl*>(self)->on_report({{"error", "the bare channel's web process ended"}});
    return FALSE;
  }
};

BareChannel::BareChannel(Runtime& runtime, const std::string& extension_dir, const std::string& url,
                         std::size_t chunk_bytes, ReportHandler on_report)
    : impl_(std::make_unique<Impl>(runtime)) {
  Impl& impl = *impl_;
  impl.extension_dir = extension_dir;
  impl.chunk.resize(chunk_bytes);
  // Byte i is i*7 truncated to a byte, e.g. 0, 7, …, 252, then 3 at i = 37; the pattern repeats
  // every 256 bytes.
  for (std::size_t i = 0; i < chunk_bytes; ++i) impl.chunk[i] = static_cast<std::uint8_t>(i * 7);
  impl.on_report = std::move(on_report);

  // Its own context: the extension directory is per context, and the data stays apart.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // The local reference to the data manager is dropped once the context holds it.
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The web process sandbox needs to read the extension directory; TRUE grants read-only access.
  webkit_web_context_add_path_to_sandbox(impl.context, extension_dir.c_str(), TRUE);
  g_signal_connect(impl.context, "initialize-web-extensions", G_CALLBACK(Impl::on_initialize_extensions), &impl);

  impl.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl.context));
  // The handlers get &impl, which lives as long as impl_; the destructor disconnects them before
  // teardown.
  g_signal_connect(impl.view, "user-message-received", G_CALLBACK(Impl::on_message), &impl);
  g_signal_connect(impl.view, "load-failed", G_CALLBACK(Impl::on_load_failed), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(Impl::on_terminated), &impl);
  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl.window), "Bare channel");
  gtk_window_set_default_size(GTK_WINDOW(impl.window), 640, 480);
  gtk_window_move(GTK_WINDOW(impl.window), 0, 0);
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  gtk_widget_show_all(impl.window);
  webkit_web_view_load_uri(impl.view, url.c_str());
}

// Disconnects the handlers first so no signal reaches Impl during teardown. It then destroys the
// window, which also destroys the view inside it, and drops the context. Impl's destructor then
// closes and unlinks any open file.
BareChannel::~BareChannel() {
  if (impl_->view != nullptr) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

// Runs the script in the page with no result callback, so its result and errors are not seen here.
void BareChannel::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvale::bench
