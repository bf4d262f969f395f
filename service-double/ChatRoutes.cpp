/*
 * Plays the chat part of the service from memory: threads, questions, answers that grow, jobs and
 * citations. Posting a message stores the question together with a pending answer and a running
 * job, and each first-page read of the thread then moves that answer one step further until it is
 * visible and its job has succeeded. Cancelling the job stops this growth. The handlers share one
 * store and run under its mutex, after the caller's account has been found. Idempotency keys let a
 * repeated post return its first result and change nothing.
 */
#include "service-double/ChatRoutes.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

using json = nlohmann::json;
using route_helpers::canonicalUUID;
using route_helpers::nowText;

namespace {

// Each entry holds the whole answer so far, so a step replaces the message body and doesn't append
// to it. The number of entries is the number of reads an answer needs.
const std::vector<std::string> kAnswerSteps = {
    "ノートによると、",
    "ノートによると、決まったことは次の3点です。\n1. リリースは来週金曜",
    "ノートによると、決まったことは次の3点です。\n1. リリースは来週金曜\n2. "
    "テスト期間を1週間延長\n3. 影響の確認は金曜まで",
};

using route_helpers::newID;

}  // namespace

// The routes and the public ChatStore methods both work on this state. Every id in order must also
// be a key in threads, because listing looks threads up with at(), so the two are added to and
// removed from together.
struct ChatStore::Impl {
  struct Thread {
    std::string id;
    std::string user;
    std::string workspace;
    json scope;
    std::string title;
    std::vector<json> messages;  // newest first
  };
  // A job refers to its thread and answer by id, not by pointer. It stays when the thread is
  // deleted, so code that follows these ids must cope with finding nothing.
  struct Job {
    json record;
    std::string thread;
    std::string answer;
    // The note rewrite intent the answer carries once visible.
    std::optional<json> rewriteIntent = std::nullopt;
    // The folder documents the question named.
    std::vector<std::string> documents = {};
  };
  mutable std::mutex mutex;
  std::map<std::string, Thread> threads;
  // Thread ids in order of creation. The map sorts by id, so this list is what lets threads be
  // shown newest first.
  std::vector<std::string> order;
  std::map<std::string, Job> jobs;
  // Filled when an answer becomes visible, so that an excerpt in a message can also be fetched on
  // its own by id.
  std::map<std::string, json> citations;
  std::map<std::string, json> messageReplies;       // idempotency key -> reply
  std::map<std::string, std::string> reservations;  // idempotency key -> thread
  int questions = 0;
  // This callback and the one below are called while the mutex is held. The mutex is not
  // recursive, so they must not call back into the same ChatStore.
  ChatStore::RewriteIntentMaker rewriteIntents;
  ChatStore::FolderDocumentCiter folderDocuments;

  // The cursor is the letter m and the offset of the next message, counted from the newest. With
  // 250 messages, from = 100 and limit = 100, the page holds offsets 100 to 199 and the cursor is
  // m200. An offset past the end gives an empty page and a null cursor.
  static json threadPage(const Thread& thread, std::size_t from, std::size_t limit) {
    json messages = json::array();
    for (std::size_t i = from; i < thread.messages.size() && messages.size() < limit; ++i)
      messages.push_back(thread.messages[i]);
    const bool more = from + messages.size() < thread.messages.size();
    return {{"thread_id", thread.id},
            {"messages", messages},
            {"next_cursor", more ? json("m" + std::to_string(from + messages.size())) : json()}};
  }

  // One read of the thread moves its pending answer on by one step.
  void grow(Thread& thread) {
    for (json& message : thread.messages) {
      if (message["state"] != "PENDING") continue;
      // Copied, because job_id is removed from the message further down while the id is still
      // needed to find the job.
      const std::string job = message["job_id"];
      // The revision doubles as the step counter. An answer starts at revision 1 with no body; the
      // first read shows entry 0 at revision 2, the second entry 1 at revision 3, and the third
      // entry 2 at revision 4, which finishes it. The index is the step minus one, so a pending
      // message must start at revision 1 or higher.
      const auto step = message["content_revision"].get<std::size_t>();
      message["content_revision"] = step + 1;
      message["body"] = kAnswerSteps[std::min(step, kAnswerSteps.size()) - 1];
      if (step >= kAnswerSteps.size()) {
        message["state"] = "VISIBLE";
        message["body"] = kAnswerSteps.back();
        message.erase("job_id");
        json citations = json::array();
        for (const char* excerpt : {"リリースは来週金曜に決定。", "テスト期間を1週間延長する。"}) {
          const std::string id = newID();
          citations.push_back({{"id", id}, {"state", "AVAILABLE"}, {"excerpt", excerpt}});
          // The local array hides the member of the same name, hence the explicit this.
          this->citations[id] = {{"id", id}, {"state", "AVAILABLE"}, {"excerpt", excerpt}};
        }
        // Documents named in the question replace the two standard excerpts, but only if a citer
        // has been installed. A document the citer returns nothing for is left out, so the list
        // can end up empty.
        if (auto found = jobs.find(job);
            found != jobs.end() && !found->second.documents.empty() && folderDocuments) {
          citations = json::array();
          for (const std::string& document : found->second.documents) {
            std::optional<json> cited = folderDocuments(document);
            if (!cited) continue;
            const std::string id = newID();
            (*cited)["id"] = id;
            (*cited)["kind"] = "FOLDER_DOCUMENT";
            citations.push_back(*cited);
            this->citations[id] = *cited;
          }
        }
        message["citations"] = citations;
        // A rewrite intent takes precedence over what was set above: the answer becomes a short
        // notice without citations and carries the intent for the client to act on.
        if (auto found = jobs.find(job); found != jobs.end() && found->second.rewriteIntent) {
          message["body"] = "ノートの書き換え案を作成します。ノート上で確認できます。";
          message["citations"] = json::array();
          message["note_rewrite_intent"] = *found->second.rewriteIntent;
        }
        if (auto found = jobs.find(job); found != jobs.end()) {
          found->second.record["state"] = "SUCCEEDED";
          // The version rises with the state, so a cancel that still names version 1 is refused as
          // a conflict once the answer is finished.
          found->second.record["version"] = found->second.record["version"].get<int>() + 1;
          found->second.record["updated_at"] = nowText();
        }
      }
    }
  }
};

ChatStore::ChatStore() : impl_(std::make_unique<Impl>()) {}
ChatStore::~ChatStore() = default;

// Applies to questions posted from now on, since the intent is made while a message is being
// posted.
void ChatStore::makeRewriteIntentsWith(RewriteIntentMaker maker) {
  std::lock_guard lock(impl_->mutex);
  impl_->rewriteIntents = std::move(maker);
}

// Consulted when an answer finishes, so it also affects answers that are pending when it is set.
void ChatStore::citeFolderDocumentsWith(FolderDocumentCiter citer) {
  std::lock_guard lock(impl_->mutex);
  impl_->folderDocuments = std::move(citer);
}

// Counts messages that were accepted. A repeat under a known idempotency key returns earlier and
// is not counted.
int ChatStore::questions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->questions;
}

// Looks at the first 100 messages without moving a pending answer on, so a test can inspect a
// thread and not disturb what the client will read next.
std::optional<json> ChatStore::thread(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->threads.find(id);
  if (found == impl_->threads.end()) return std::nullopt;
  return Impl::threadPage(found->second, 0, 100);
}

// The messages must be given newest first, as the paging and the posting route assume. A pending
// one needs a job_id and a content_revision of at least 1, because growing the thread reads both.
std::string ChatStore::addThread(const std::string& user, const std::string& workspace,
                                 const json& scope, const std::string& title,
                                 std::vector<json> messages) {
  std::lock_guard lock(impl_->mutex);
  Impl::Thread thread{newID(), user, workspace, scope, title, std::move(messages)};
  // Taken before the thread is moved into the map, since its own id can't be relied on afterwards.
  const std::string id = thread.id;
  impl_->order.push_back(id);
  impl_->threads[id] = std::move(thread);
  return id;
}

std::shared_ptr<ChatStore> installChatRoutes(ServiceDouble& service,
                                             std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<ChatStore>();
  using Handle = std::function<Reply(ChatStore::Impl&, const std::string& user, const Request&)>;
  // Wraps a handler with what the routes have in common: a caller without an account gets 401
  // before the store is touched, and the handler then runs with the mutex held. Handlers must
  // therefore work on the Impl they are given and not call the locking ChatStore methods. The
  // registered function holds its own references to the store and accounts, which keeps both
  // alive.
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    service.route(method, path, [store, accounts, handle](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      if (!user) return Reply::error(401, "UNAUTHENTICATED");
      ChatStore::Impl& impl = *store->impl_;
      std::lock_guard lock(impl.mutex);
      return handle(impl, *user, request);
    });
  };
  // Yields a value only for a readable JSON object. Arrays, plain values and parse errors all come
  // back empty, and the callers turn that into 400.
  const auto body = [](const Request& request) -> std::optional<json> {
    try {
      json value = StrictJSON::parse(request.body, 1 << 20);
      if (value.is_object()) return value;
    } catch (...) {
      // An unreadable body is refused below like a malformed one.
    }
    return std::nullopt;
  };

  route("GET", "/v1/chat/threads",
        [](ChatStore::Impl& impl, const std::string& user, const Request& request) {
          const auto workspace = request.query.find("workspace_id");
          if (workspace == request.query.end()) return Reply::error(400, "INVALID_REQUEST");
          std::size_t from = 0;
          if (auto cursor = request.query.find("cursor"); cursor != request.query.end()) {
            if (cursor->second.size() < 2 || cursor->second[0] != 't')
              return Reply::error(400, "INVALID_REQUEST");
            from = std::stoul(cursor->second.substr(1));
          }
          json items = json::array();
          std::size_t index = 0;
          std::size_t next = 0;
          for (auto it = impl.order.rbegin(); it != impl.order.rend(); ++it) {
            const auto& thread = impl.threads.at(*it);
            // Filtering comes before counting, so the cursor is an offset into this user's threads
            // in this workspace, not into the whole store.
            if (thread.user != user || thread.workspace != workspace->second) continue;
            if (index++ < from) continue;
            if (items.size() == 100) {
              // Reached only when a further matching thread exists after a full page. With 150
              // matches, the 101st raises index to 101 and next becomes 100, giving t100. The
              // second page then collects 50 and leaves next at 0, which stands for no more pages.
              next = index - 1;
              break;
            }
            items.push_back({{"id", thread.id},
                             {"display_title", thread.title},
                             {"scope", thread.scope},
                             {"scope_state", "CURRENT"}});
          }
          return Reply::json(200,
                             {{"items", items},
                              {"next_cursor", next ? json("t" + std::to_string(next)) : json()}});
        });

  route("POST", "/v1/chat/threads",
        [body](ChatStore::Impl& impl, const std::string& user, const Request& request) {
          const auto value = body(request);
          const auto key = request.header("Idempotency-Key");
          if (!value || !key || !keys(*value, {"workspace_id", "scope"}))
            return Reply::error(400, "INVALID_REQUEST");
          // A known key returns the thread made the first time, so a client that repeats the
          // request doesn't create another one.
          if (auto known = impl.reservations.find(*key); known != impl.reservations.end())
            return Reply::json(200, {{"thread_id", known->second}});
          ChatStore::Impl::Thread thread{newID(),           user,         (*value)["workspace_id"],
                                         (*value)["scope"], "新しい会話", {}};
          impl.reservations[*key] = thread.id;
          impl.order.push_back(thread.id);
          const std::string id = thread.id;
          impl.threads[id] = std::move(thread);
          return Reply::json(200, {{"thread_id", id}});
        });

  route("GET", "/v1/chat/threads/{tid}",
        [](ChatStore::Impl& impl, const std::string& user, const Request& request) {
          auto found = impl.threads.find(request.pathParams.at("tid"));
          // A thread of another user gets the same answer as one that doesn't exist.
          if (found == impl.threads.end() || found->second.user != user)
            return Reply::error(404, "NOT_FOUND");
          std::size_t from = 0;
          if (auto cursor = request.query.find("cursor"); cursor != request.query.end()) {
            if (cursor->second.size() < 2 || cursor->second[0] != 'm')
              return Reply::error(400, "INVALID_REQUEST");
            from = std::stoul(cursor->second.substr(1));
          } else {
            // Only a read without a cursor moves the answer on, and it does so before the page is
            // built, so the reply already shows the new step. Paging back through older messages
            // leaves the answer as it is.
            impl.grow(found->second);
          }
          return Reply::json(200, ChatStore::Impl::threadPage(found->second, from, 100));
        });

  route("DELETE", "/v1/chat/threads/{tid}",
        [](ChatStore::Impl& impl, const std::string& user, const Request& request) {
          auto found = impl.threads.find(request.pathParams.at("tid"));
          if (found == impl.threads.end() || found->second.user != user)
            return Reply::error(404, "NOT_FOUND");
          // The order entry must go first: found->first is the key inside the map node, which the
          // next line destroys.
          std::erase(impl.order, found->first);
          impl.threads.erase(found);
          return Reply::json(200, json::object());
        });

  route(
      "POST", "/v1/chat/messages",
      [body](ChatStore::Impl& impl, const std::string& user, const Request& request) {
        const auto value = body(request);
        const auto key = request.header("Idempotency-Key");
        if (!value || !key ||
            !route_helpers::exactKeys(
                *value,
                {"workspace_id", "thread_id", "scope", "message", "attachment_ids", "model_policy"},
                {"note_context", "folder_document_ids", "recipe_execution"}))
          return Reply::error(400, "INVALID_REQUEST");
        // Checked before anything is stored, so a repeated post gets the same ids back and adds
        // neither a question nor a job.
        if (auto replay = impl.messageReplies.find(*key); replay != impl.messageReplies.end())
          return Reply::json(200, replay->second);
        const json& v = *value;
        std::string threadID;
        // A string continues an existing thread, whose scope must match the request exactly.
        // Anything else, such as null, starts a new thread titled with the beginning of the
        // message.
        if (v["thread_id"].is_string()) {
          threadID = v["thread_id"];
          auto found = impl.threads.find(threadID);
          if (found == impl.threads.end() || found->second.user != user)
            return Reply::error(404, "NOT_FOUND");
          if (found->second.scope != v["scope"]) return Reply::error(409, "CHAT_SCOPE_MISMATCH");
        } else {
          const std::string message =
              v["message"].is_string() ? v["message"].get<std::string>() : "";
          ChatStore::Impl::Thread thread{
              newID(), user, v["workspace_id"], v["scope"], message.substr(0, 60), {}};
          threadID = thread.id;
          impl.order.push_back(threadID);
          impl.threads[threadID] = std::move(thread);
        }
        const std::string question = newID();
        const std::string answer = newID();
        const std::string job = newID();
        auto& thread = impl.threads.at(threadID);
        // The question goes to the front and then the answer in front of it, which keeps the list
        // newest first with the answer at offset 0.
        thread.messages.insert(thread.messages.begin(), json{{"id", question},
                                                             {"role", "USER"},
                                                             {"state", "VISIBLE"},
                                                             {"content_revision", 1},
                                                             {"body", v["message"]},
                                                             {"citations", json::array()},
                                                             {"attachments", json::array()}});
        thread.messages.insert(thread.messages.begin(), json{{"id", answer},
                                                             {"role", "ASSISTANT"},
                                                             {"state", "PENDING"},
                                                             {"content_revision", 1},
                                                             {"body", nullptr},
                                                             {"citations", json::array()},
                                                             {"job_id", job}});
        impl.jobs[job] = {{{"id", job},
                           {"kind", "CHAT_ANSWER"},
                           {"state", "RUNNING"},
                           {"version", 1},
                           {"error_code", nullptr},
                           {"thread_id", threadID},
                           {"created_at", nowText()},
                           {"updated_at", nowText()}},
                          threadID,
                          answer};
        if (const auto documents = v.find("folder_document_ids");
            documents != v.end() && documents->is_array())
          for (const json& document : *documents)
            if (document.is_string()) impl.jobs[job].documents.push_back(document);
        // The intent is made now, while the note context is at hand, but it is kept in the job and
        // reaches the client only when the answer becomes visible.
        if (impl.rewriteIntents && v.contains("note_context") && v["message"].is_string())
          impl.jobs[job].rewriteIntent =
              impl.rewriteIntents(user, v["note_context"], v["message"], question, job);
        impl.questions += 1;
        const json reply = {{"thread_id", threadID},
                            {"job_id", job},
                            {"assistant_message_id", answer},
                            {"message_id", question}};
        // Stored last, so a key is remembered only for a post that went all the way through.
        impl.messageReplies[*key] = reply;
        return Reply::json(200, reply);
      });

  route("GET", "/v1/jobs/{id}",
        [](ChatStore::Impl& impl, const std::string&, const Request& request) {
          auto found = impl.jobs.find(request.pathParams.at("id"));
          if (found == impl.jobs.end()) return Reply::error(404, "NOT_FOUND");
          // Reading a job does not move it on. It stays RUNNING until reads of its thread have
          // finished the answer.
          return Reply::json(200, found->second.record);
        });

  route("POST", "/v1/jobs/{id}/cancel",
        [body](ChatStore::Impl& impl, const std::string&, const Request& request) {
          auto found = impl.jobs.find(request.pathParams.at("id"));
          if (found == impl.jobs.end()) return Reply::error(404, "NOT_FOUND");
          const auto value = body(request);
          if (!value || !keys(*value, {"expected_version"}) || !request.header("Idempotency-Key"))
            return Reply::error(400, "INVALID_REQUEST");
          json& record = found->second.record;
          // The client must name the version it last saw. A job that finished in the meantime has
          // moved from version 1 to 2, so the late cancel gets 409.
          if ((*value)["expected_version"] != record["version"])
            return Reply::error(409, "VERSION_CONFLICT");
          // A job that is no longer running is returned unchanged with 200, provided the version
          // matches.
          if (record["state"] == "RUNNING") {
            record["state"] = "CANCELED";
            record["version"] = record["version"].get<int>() + 1;
            record["updated_at"] = nowText();
            auto thread = impl.threads.find(found->second.thread);
            // The thread may have been deleted since the question was posted; the job is then
            // cancelled on its own.
            if (thread != impl.threads.end()) {
              for (json& message : thread->second.messages) {
                if (message["id"] != found->second.answer) continue;
                // With the state no longer PENDING, later reads skip this message, so it keeps
                // whatever text it had reached.
                message["state"] = "CANCELED";
                message.erase("job_id");
              }
            }
          }
          return Reply::json(200, record);
        });

  route("GET", "/v1/citations/{cid}",
        [](ChatStore::Impl& impl, const std::string&, const Request& request) {
          // An id is found from the moment its answer becomes visible, and deleting the thread
          // doesn't remove it.
          auto found = impl.citations.find(request.pathParams.at("cid"));
          if (found == impl.citations.end()) return Reply::error(404, "NOT_FOUND");
          return Reply::json(200, found->second);
        });
  // The caller shares the store with the routes, so threads and callbacks it adds later take
  // effect on requests that follow.
  return store;
}

}  // namespace norvale::servicedouble
