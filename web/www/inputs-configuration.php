<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>ZT-OMU - Local inputs</title>
<link rel="stylesheet" href="omu.css">
<script src="jquery.min.js"></script>
<script src="omu.js"></script>
</head>
<body>
<nav id="menu"></nav>
<div id="content">
<h1>Local inputs</h1>
<p><a href="scaling.html">Scaling of the values</a> &middot; <a href="values-viewer.php">Values on Modbus</a></p>
<div id="page"></div>
<div id="id_load"></div>
</div>
<script>
$.get("cgi/config.cgi", function (data) { $("#page").html(data); });
</script>
</body>
</html>
