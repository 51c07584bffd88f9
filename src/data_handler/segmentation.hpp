// Facet segmentation: rows whose feature label is 1 form facet a, all others facet d. Used by the
// two bias analyzers between labelling and the metric kernels.
#pragma once

#include "data_bias/pre_training.hpp"
#include "data_handler/label_vector.hpp"
#include "error_value.hpp"
#include "model_bias/post_training.hpp"

namespace quorvane {

// Inputs of different lengths fail with "Arrays have different lengths" (a column that does not
// line up with the others), then an empty facet with "No deviation".
Expected<PreTraining> perform_segmentation_data_bias(LabelVector feature_labels,
                                                     LabelVector ground_truth_labels);

// Inputs of different lengths fail with "Arrays have different lengths", then an empty facet with
// "no deviaton".
Expected<PostTrainingData> perform_segmentation_model_bias(LabelVector feature_labels,
                                                           LabelVector prediction_labels,
                                                           LabelVector ground_truth_labels);

}  // namespace quorvane
