/*
 * Answers the app scheme's requests inside the web engine. The app host gets the runtime
 * configuration or a file resolved under the web root, and the saved-files host gets a file
 * through open_saved_file. Only GET is served, and other hosts fail as not found.
 */
#include "shell/app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "page/content_policy.h"
#include "page/runtime_config.h"
#include "page/static_files.h"
#include "shell/saved_file_url.h"

namespace hushlane::shell {

namespace {

// The media type without parameters: the job takes a bare MIME type.
QByteArray mime_of(const std::string& content_type) {
  // For "text/html; charset=utf-8", find returns 9 and the result is "text/html"; with no ';',
  // npos keeps the whole string.
  return QByteArray::fromStdString(content_type.substr(0, content_type.find(';')));
}

void reply_bytes(QWebEngineUrlRequestJob* job, const QByteArray& mime, QByteArray bytes) {
  // The buffer is parented to the job, so it lives as long as the engine may read the reply.
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kAppHost);
  url.setPath(path);
  return url;
}

AppSchemeHandler::AppSchemeHandler(std::filesystem::path web_root, std::string policy,
                                   QByteArray runtime_config, const files::SavedFiles& saved_files,
                                   QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      web_root_(std::move(web_root)),
      policy_(std::move(policy)),
      runtime_config_(std::move(runtime_config)),
      saved_files_(saved_files) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kAppHost && url.host() != kSavedFilesHost) {
    return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }
  if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
  if (url.host() == kSavedFilesHost) return reply_saved_file(job);

  // The path is kept fully encoded, so the runtime-config path is matched as sent.
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (path == page::kRuntimeConfigPath) {
    return reply_bytes(job, "application/json", runtime_config_);
  }
  const page::AssetLookup asset = page::resolve_asset(web_root_, path);
  // A bad request becomes RequestDenied, and every other status that is not found becomes
  // UrlNotFound.
  if (asset.status == page::AssetStatus::kBadRequest) {
    return job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
  if (asset.status != page::AssetStatus::kFound) {
    return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }
  auto* file = new QFile(QString::fromStdString(asset.file.string()), job);
  if (!file->open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  // HTML is read whole so that the policy meta element can be put into it; other types stream
  // straight from the open file.
  if (page::is_html_type(asset.content_type)) {
    const QByteArray html = file->readAll();
    const std::string with_policy =
        page::inject_policy_meta(std::string_view(html.constData(), html.size()), policy_);
    return reply_bytes(job, mime_of(asset.content_type), QByteArray::fromStdString(with_policy));
  }
  job->reply(mime_of(asset.content_type), file);
}

void AppSchemeHandler::reply_saved_file(QWebEngineUrlRequestJob* job) {
  auto saved = open_saved_file(job->requestUrl(), saved_files_);
  // Whatever the reason, the page learns only that there is no such file.
  if (!saved) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  auto* file = new QFile(job);
  // The QFile takes over the saved file's handle and closes it itself (AutoCloseHandle); if the
  // open fails, the QFile is deleted and saved->file still owns the handle.
  if (!file->open(saved->file->get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    delete file;
    return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }
  // The handle is released only once the QFile owns it, so it is not closed twice.
  saved->file->release();
  job->reply(saved->mime, file);
}

}  // namespace hushlane::shell
