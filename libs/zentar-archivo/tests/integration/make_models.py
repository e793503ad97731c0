"""Tiny speaker models carrying the metadata sherpa-onnx reads.

Usage: make_models.py DIR
Writes DIR/segmentacion.onnx (pyannote-style segmentation), DIR/huella.onnx
(a voice-print model over 80 filter-bank features), and copies of each with
one metadata key left out (sin-clave-*.onnx), and a segmentation model
whose graph cannot load (mala-segmentacion.onnx).
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

RATE, WINDOW, FIELD, SHIFT, CLASSES = 16000, 16000, 400, 160, 7
DIM = 8


def meta(model, values):
    for k, v in values.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, str(v)


def save(model, path, values, drop=None):
    m = onnx.ModelProto()
    m.CopyFrom(model)
    meta(m, {k: v for k, v in values.items() if k != drop})
    onnx.save(m, path)


def segmentation():
    # Loud frames are the first speaker alone, quiet ones nobody.
    w = np.zeros((CLASSES, 1, FIELD), dtype=np.float32)
    w[1, 0, :] = 0.05
    b = np.array([0.0, -0.1, -5.0, -5.0, -5.0, -5.0, -5.0], dtype=np.float32)
    nodes = [
        helper.make_node("Abs", ["x"], ["a"]),
        helper.make_node("Conv", ["a", "w", "b"], ["c"], kernel_shape=[FIELD], strides=[SHIFT]),
        helper.make_node("Transpose", ["c"], ["t"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["t"], ["y"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes, "segmentacion",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, "T"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "F", CLASSES])],
        [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model, {"model_type": "pyannote", "sample_rate": RATE, "window_size": WINDOW,
                   "receptive_field_size": FIELD, "receptive_field_shift": SHIFT, "num_speakers": 3,
                   "powerset_max_classes": 2, "num_classes": CLASSES}


def voice_print():
    rng = np.random.default_rng(11)
    w = rng.standard_normal((80, DIM)).astype(np.float32)
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1], keepdims=0),
        helper.make_node("MatMul", ["m", "w"], ["y"]),
    ]
    graph = helper.make_graph(
        nodes, "huella",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", DIM])],
        [numpy_helper.from_array(w, "w")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model, {"framework": "wespeaker", "output_dim": DIM, "sample_rate": RATE,
                   "normalize_samples": 0, "language": "Spanish"}


def main(out):
    seg, seg_meta = segmentation()
    emb, emb_meta = voice_print()
    save(seg, f"{out}/segmentacion.onnx", seg_meta)
    save(emb, f"{out}/huella.onnx", emb_meta)
    save(seg, f"{out}/sin-clave-segmentacion.onnx", seg_meta, drop="receptive_field_shift")
    save(emb, f"{out}/sin-clave-huella.onnx", emb_meta, drop="output_dim")
    # Well-formed metadata over a graph that ONNX Runtime cannot load.
    bad = onnx.ModelProto()
    bad.CopyFrom(seg)
    bad.graph.node[3].op_type = "NoSuchOperator"
    save(bad, f"{out}/mala-segmentacion.onnx", seg_meta)


if __name__ == "__main__":
    main(sys.argv[1])
