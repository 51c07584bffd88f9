"""The engines that run the analyses over columns split into chunks: what they share, the chunks
read in this process (``quorvane.chunked``) and the chunks as Dask tasks (``quorvane.dask``)."""
