// Facet segmentation: rows whose feature label is 1 form facet a, all others facet d. Used by the
// two bias analyzers between labelling and the metric kernels.
#pragma once

#include "core/metrics/pre_training.hpp"
#include "core/columns/label_vector.hpp"
#include "core/error_value.hpp"
#include "core/metrics/post_training.hpp"

namespace quorvane {

// Rows past the end of the shorter input are ignored. An empty facet fails with "No deviation".
Expected<PreTraining> perform_segmentation_data_bias(LabelVector feature_labels,
                                                     LabelVector ground_truth_labels);

// Rows past the end of the shortest input are ignored. An empty facet fails with "no deviaton".
Expected<PostTrainingData> perform_segmentation_model_bias(LabelVector feature_labels,
                                                           LabelVector prediction_labels,
                                                           LabelVector ground_truth_labels);

}  // namespace quorvane
