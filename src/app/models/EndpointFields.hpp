#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"
#include "net/APIEndpointConfig.hpp"

class QLabel;
class QLineEdit;
class QComboBox;

namespace quorlane {

class ModelManagerController;

// The editor of one modality's OpenAI-compatible endpoint. A local server is always addressed as
// localhost, so its form edits only scheme, port and root path and shows the address they make;
// a remote service is one base URL. Edits stay in the form until "Save Endpoint"; the form is
// filled again from the stored endpoint whenever that changes.
class EndpointFields final : public QWidget {
public:
    // What the form holds, free of widgets.
    struct Values {
        std::string baseURL;
        std::string scheme = "http";
        std::string port;
        std::string path;
        std::string apiKey;
        std::string modelID;

        // The stored endpoint copied in. A base URL that does not parse keeps scheme, port and
        // path as they were; its host is never kept (the local form addresses localhost).
        void load(const APIEndpointConfig& stored);
        // scheme://localhost:port/path, with 1234 and /v1 for an empty port or path.
        std::string composedLocalURL() const;
        // What "Save Endpoint" stores: nothing trimmed or checked; the remote base URL as typed.
        APIEndpointConfig endpoint(bool local) const;

        bool operator==(const Values&) const = default;
    };

    EndpointFields(std::shared_ptr<ModelManagerController> controller, ModelModality modality, BackendCategory category,
                   QWidget* parent = nullptr);
    ~EndpointFields() override;

    bool isLocal() const { return local_; }
    const Values& values() const { return values_; }
    void save();

private:
    void load();
    void showValues();
    void storedMayHaveChanged();
    APIEndpointConfig stored() const;

    std::shared_ptr<ModelManagerController> controller_;
    ModelModality modality_;
    bool local_;
    Values values_;
    std::optional<APIEndpointConfig> loadedFrom_;
    std::size_t observer_ = 0;
    QLabel* resolved_ = nullptr;
    QComboBox* scheme_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLineEdit* baseURL_ = nullptr;
    QLineEdit* modelID_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
};

}  // namespace quorlane
