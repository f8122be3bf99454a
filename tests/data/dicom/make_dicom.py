#!/usr/bin/python3
"""Writes a DICOM image with pydicom, and its stored values, for the DICOM
reader's tests. The values are a seeded random pattern that reaches both ends
of the stored range. values.raw holds every sample (frames, rows, columns,
samples) as a little-endian signed 32-bit number.

usage: make_dicom.py OUT.dcm VALUES.raw key=value ...
keys: rows cols frames alloc stored signed spp photometric planar
      syntax (explicit|implicit|big) bare (1: no preamble nor meta group)
      window (center/width) rescale (intercept/slope) seed
"""
import sys

import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.filebase import DicomFileLike
from pydicom.filewriter import write_dataset
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         SecondaryCaptureImageStorage, generate_uid)

out, raw = sys.argv[1], sys.argv[2]
opt = dict(a.split("=", 1) for a in sys.argv[3:])
rows, cols = int(opt.get("rows", 16)), int(opt.get("cols", 24))
frames, spp = int(opt.get("frames", 1)), int(opt.get("spp", 1))
alloc = int(opt.get("alloc", 16))
stored = int(opt.get("stored", alloc))
signed = int(opt.get("signed", 0))
planar = int(opt.get("planar", 0))
photometric = opt.get("photometric", "MONOCHROME2" if spp == 1 else "RGB")
syntax = {"explicit": ExplicitVRLittleEndian, "implicit": ImplicitVRLittleEndian,
          "big": ExplicitVRBigEndian}[opt.get("syntax", "explicit")]
big = syntax == ExplicitVRBigEndian

rng = np.random.default_rng(int(opt.get("seed", 1)))
low, high = (-(1 << (stored - 1)), (1 << (stored - 1)) - 1) if signed else (0, (1 << stored) - 1)
values = rng.integers(low, high + 1, size=(frames, rows, cols, spp), dtype=np.int64)
# A smooth ramp in the first row, so lossy coders have something to keep.
values[:, 0, :, :] = np.linspace(low, high, cols).astype(np.int64)[None, :, None]
values.flat[0], values.flat[-1] = low, high

meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = syntax
ds = FileDataset(out, {}, file_meta=meta, preamble=b"\0" * 128)
ds.is_little_endian = not big
ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.PatientName = "Test^Fixture"
ds.Modality = "OT"
ds.SamplesPerPixel = spp
ds.PhotometricInterpretation = photometric
if spp > 1:
    ds.PlanarConfiguration = planar
if frames > 1:
    ds.NumberOfFrames = frames
ds.Rows, ds.Columns = rows, cols
ds.BitsAllocated, ds.BitsStored, ds.HighBit = alloc, stored, stored - 1
ds.PixelRepresentation = signed
if "window" in opt:
    c, w = opt["window"].split("/")
    ds.WindowCenter, ds.WindowWidth = c, w
if "rescale" in opt:
    i, s = opt["rescale"].split("/")
    ds.RescaleIntercept, ds.RescaleSlope = i, s

bits = values & ((1 << alloc) - 1) if alloc < 64 else values
if alloc == 1:
    data = pack_bits(values.astype(np.uint8).ravel())
    vr = "OB"
else:
    arranged = bits
    if spp > 1 and planar == 1:
        arranged = bits.transpose(0, 3, 1, 2)
    dtype = {8: "u1", 16: "u2", 32: "u4"}[alloc]
    data = arranged.astype((">" if big else "<") + dtype).tobytes()
    vr = "OB" if alloc == 8 else "OW"
if len(data) % 2:
    data += b"\0"
ds.PixelData = data
ds["PixelData"].VR = vr

if opt.get("bare") == "1":
    with open(out, "wb") as f:
        fp = DicomFileLike(f)
        fp.is_little_endian, fp.is_implicit_VR = ds.is_little_endian, ds.is_implicit_VR
        write_dataset(fp, ds)
else:
    ds.save_as(out, write_like_original=False)
values.astype("<i4").tofile(raw)
