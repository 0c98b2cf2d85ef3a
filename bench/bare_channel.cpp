#include "bare_channel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvale::bench {

namespace {
constexpr char kInvokeMessage[] = "corvale-invoke";
}  // namespace

struct BareChannel::Impl {
  std::string extension_dir;
  std::vector<std::uint8_t> chunk;
  ReportHandler on_report;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  WebKitUserMessage* answer(std::string_view command, GVariant* body) {
    if (command == "tiny") return json_reply("null");
    if (command == "up") return json_reply(std::to_string(g_variant_get_size(body)));
    if (command == "down") {
      return webkit_user_message_new(
          "bytes", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, chunk.data(), chunk.size(), 1));
    }
    if (command == "report" && g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
      on_report(nlohmann::json::parse(g_variant_get_string(body, nullptr), nullptr, false));
      return json_reply("null");
    }
    return webkit_user_message_new("error", g_variant_new_string("unknown command"));
  }

  static WebKitUserMessage* json_reply(const std::string& text) {
    return webkit_user_message_new("json", g_variant_new_string(text.c_str()));
  }

  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
    const gchar* command = nullptr;
    const gchar* frame_uri = nullptr;
    GVariant* body = nullptr;
    GVariantIter* headers = nullptr;
    g_variant_get(webkit_user_message_get_parameters(message), "(&s&sva{ss})", &command, &frame_uri, &body,
                  &headers);
    g_variant_iter_free(headers);
    webkit_user_message_send_reply(message, static_cast<Impl*>(self)->answer(command, body));
    g_variant_unref(body);
    return TRUE;
  }

  static void on_initialize_extensions(WebKitWebContext* web_context, gpointer self) {
    webkit_web_context_set_web_extensions_directory(web_context, static_cast<Impl*>(self)->extension_dir.c_str());
  }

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

BareChannel::BareChannel(const std::string& extension_dir, const std::string& url, std::size_t chunk_bytes,
                         ReportHandler on_report)
    : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.extension_dir = extension_dir;
  impl.chunk.resize(chunk_bytes);
  for (std::size_t i = 0; i < chunk_bytes; ++i) impl.chunk[i] = static_cast<std::uint8_t>(i * 7);
  impl.on_report = std::move(on_report);

  // Its own context: the extension directory is per context, and the data stays apart.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_add_path_to_sandbox(impl.context, extension_dir.c_str(), TRUE);
  g_signal_connect(impl.context, "initialize-web-extensions", G_CALLBACK(Impl::on_initialize_extensions), &impl);

  impl.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl.context));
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

BareChannel::~BareChannel() {
  if (impl_->view != nullptr) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

void BareChannel::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvale::bench
