#include "data_handler/segmentation.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvane {

Expected<PreTraining> perform_segmentation_data_bias(LabelVector feature_labels,
                                                     LabelVector ground_truth_labels) {
    PreTraining facets;
    const std::size_t rows = std::min(feature_labels.size(), ground_truth_labels.size());
    for (std::size_t i = 0; i < rows; ++i) {
        LabelVector& facet =
            feature_labels[i] == 1 ? facets.facet_a_ground_truth : facets.facet_d_ground_truth;
        facet.push_back(ground_truth_labels[i]);
    }
    if (facets.facet_a_ground_truth.empty() || facets.facet_d_ground_truth.empty()) {
        return make_error("No deviation");
    }
    return facets;
}

Expected<PostTrainingData> perform_segmentation_model_bias(LabelVector feature_labels,
                                                           LabelVector prediction_labels,
                                                           LabelVector ground_truth_labels) {
    PostTrainingData facets;
    const std::size_t rows = std::min(
        {feature_labels.size(), prediction_labels.size(), ground_truth_labels.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        const bool in_facet_a = feature_labels[i] == 1;
        (in_facet_a ? facets.facet_a_prediction : facets.facet_d_prediction)
            .push_back(prediction_labels[i]);
        (in_facet_a ? facets.facet_a_ground_truth : facets.facet_d_ground_truth)
            .push_back(ground_truth_labels[i]);
    }
    if (facets.facet_a_prediction.empty() || facets.facet_d_prediction.empty()) {
        return make_error("no deviaton");
    }
    return facets;
}

}  // namespace quorvane
