/*
 * Serves the page's store commands. Load turns a name into a file of the data folder, opens its
 * StoreFile once and resolves a resource id for a handle sharing that store; every other command
 * looks the id up and works on the shared store in memory. Only save and application exit write
 * the file, and on_exit writes just the stores with unsaved changes.
 */
#include "shell/store_plugin.hpp"

#include <map>

#include "main/command_answer.hpp"
#include "main/log.hpp"
#include "platform/known_folders.hpp"
#include "shell/application.hpp"
#include "shell/plugin_args.hpp"
#include "shell/store_file.hpp"

namespace ostrel::shell {
namespace {

// Holds a shared pointer to the store, so releasing the handle leaves the store in stores_ and its
// changes still reach the file at exit.
class StoreHandle final : public Resource {
public:
    explicit StoreHandle(std::shared_ptr<StoreFile> file) : store(std::move(file)) {}
    std::shared_ptr<StoreFile> store;
};

class StorePlugin final : public Plugin {
public:
    std::string_view name() const override { return "store"; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        PluginArgs args(request);
        if (command == "load") {
            load(args, request, app);
            return true;
        }
        // Every command but load needs a rid; without a usable one the command ends here and
        // counts as handled.
        auto rid = take(request, args.number("rid"));
        if (!rid) return true;
        // A closed handle, or an id of a resource of another kind, gives no StoreHandle, and the
        // request is rejected.
        auto handle = app.resources().get_as<StoreHandle>(static_cast<std::uint32_t>(*rid));
        if (!handle) {
            request.responder.reject("resource id " + std::to_string(static_cast<long long>(*rid)) +
                                     " is invalid");
            return true;
        }
        StoreFile& store = *handle->store;
        if (command == "save") {
            answer(request, store.save());
            return true;
        }
        auto key = take(request, args.text("key"));
        if (!key) return true;
        if (command == "get") {
            auto value = store.get(*key);
            // The flag tells a stored null ([null, true]) from an absent key ([null, false]).
            request.responder.resolve(value ? Json::array({*value, true})
                                            : Json::array({nullptr, false}));
        } else if (command == "set") {
            const Json* value = args.raw("value");
            // A set without a value stores JSON null.
            answer(request, store.set(*key, value != nullptr ? *value : Json(nullptr)));
        } else if (command == "delete") {
            request.responder.resolve(store.erase(*key));
        } else {
            // False lets the command be reported as unknown to this plug-in.
            return false;
        }
        return true;
    }

    void on_exit(Application&) override {
        // A failed save is only logged, and the stores after it are still saved.
        for (auto& [path, store] : stores_) {
            if (store->dirty()) {
                if (auto status = store->save(); !status) log_line(status.error());
            }
        }
    }

private:
    void load(const PluginArgs& args, CommandRequest& request, Application& app) {
        auto name = take(request, args.text("path"));
        if (!name) return;
        auto data_dir = platform::app_data_dir();
        if (!data_dir) {
            request.responder.reject("Could not determine the application data folder");
            return;
        }
        auto path = take(request, store_file_path(*data_dir, *name));
        if (!path) return;
        // One store per file: a second load shares the first one's entries.
        auto found = stores_.find(path->string());
        if (found == stores_.end()) {
            // A file that cannot be read is tried again on the next load. The
            // page goes on without the store; the log says why.
            auto opened = StoreFile::open(*path);
            if (!opened) {
                log_line(opened.error());
                request.responder.reject(opened.error());
                return;
            }
            // A set-aside file still loads, empty; only the log tells why.
            if (opened->set_aside()) log_line(*opened->set_aside());
            found = stores_.emplace(path->string(), std::make_shared<StoreFile>(std::move(*opened)))
                        .first;
        }
        // Each load adds a new handle, even for a store that is already open.
        request.responder.resolve(
            app.resources().add(std::make_shared<StoreHandle>(found->second)));
    }

    // Kept for the application's life, so changes of a closed handle are still
    // written at exit.
    std::map<std::string, std::shared_ptr<StoreFile>> stores_;
};

}  // namespace

std::unique_ptr<Plugin> store_plugin() {
    return std::make_unique<StorePlugin>();
}

}  // namespace ostrel::shell
