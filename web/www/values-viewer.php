<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>ZT-OMU - Values on Modbus</title>
<link rel="stylesheet" href="omu.css">
<script src="jquery.min.js"></script>
<script src="omu.js"></script>
</head>
<body>
<nav id="menu"></nav>
<div id="content">
<h1>Values on Modbus</h1>
<div id="page"></div>
<div id="id_load"></div>
</div>
<script>
omu_plugin(" -v", "page");
</script>
</body>
</html>
