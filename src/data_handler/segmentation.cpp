#include "data_handler/segmentation.hpp"

#include <cstddef>
#include <utility>

namespace quorvane {

// The facets are compacted into the consumed input vectors wherever row i's entry is written at an
// index no greater than i (after row i has been read), so segmentation allocates at most one vector.
// The writes are unconditional and the indices advance by the feature label, keeping the walk free
// of branches that random facets would mispredict.

Expected<PreTraining> perform_segmentation_data_bias(LabelVector feature_labels,
                                                     LabelVector ground_truth_labels) {
    if (feature_labels.size() != ground_truth_labels.size()) return make_error("Arrays have different lengths");
    const std::size_t rows = feature_labels.size();
    // Facet a takes the ground-truth vector's storage, facet d the feature vector's.
    std::size_t in_a = 0;
    std::size_t in_d = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool a = feature_labels[i] == 1;
        const std::int16_t truth = ground_truth_labels[i];
        ground_truth_labels[in_a] = truth;
        feature_labels[in_d] = truth;
        in_a += a;
        in_d += !a;
    }
    if (in_a == 0 || in_d == 0) return make_error("No deviation");
    ground_truth_labels.resize(in_a);
    feature_labels.resize(in_d);
    return PreTraining{std::move(ground_truth_labels), std::move(feature_labels)};
}

Expected<PostTrainingData> perform_segmentation_model_bias(LabelVector feature_labels,
                                                           LabelVector prediction_labels,
                                                           LabelVector ground_truth_labels) {
    if (feature_labels.size() != prediction_labels.size() || feature_labels.size() != ground_truth_labels.size()) {
        return make_error("Arrays have different lengths");
    }
    const std::size_t rows = feature_labels.size();
    std::size_t facet_a_rows = 0;
    for (std::size_t i = 0; i < rows; ++i) facet_a_rows += feature_labels[i] == 1;
    if (facet_a_rows == 0 || facet_a_rows == rows) return make_error("no deviaton");

    // Facet a takes the prediction and ground-truth vectors' storage, facet d's predictions the
    // feature vector's; facet d's ground truth is the one new vector (one spare slot for the
    // unconditional write past its last row).
    LabelVector facet_d_ground_truth(rows - facet_a_rows + 1);
    std::size_t in_a = 0;
    std::size_t in_d = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool a = feature_labels[i] == 1;
        const std::int16_t prediction = prediction_labels[i];
        const std::int16_t truth = ground_truth_labels[i];
        prediction_labels[in_a] = prediction;
        ground_truth_labels[in_a] = truth;
        feature_labels[in_d] = prediction;
        facet_d_ground_truth[in_d] = truth;
        in_a += a;
        in_d += !a;
    }
    prediction_labels.resize(in_a);
    ground_truth_labels.resize(in_a);
    feature_labels.resize(in_d);
    facet_d_ground_truth.resize(in_d);
    return PostTrainingData{std::move(prediction_labels), std::move(feature_labels),
                            std::move(ground_truth_labels), std::move(facet_d_ground_truth)};
}

}  // namespace quorvane
